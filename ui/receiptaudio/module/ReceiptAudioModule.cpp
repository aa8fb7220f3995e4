// The receipt sounds plug-in: Qt Multimedia and the audio stack it brings load with it, only when
// a receipt first prints.
#include "core/platform/Clock.h"
#include "ui/receipt/ReceiptSounds.h"
#include "ui/receiptaudio/ReceiptAudio.h"

extern "C" __attribute__((visibility("default"))) tallimo::ReceiptSounds* tallimoMakeReceiptSounds() {
    return new tallimo::ReceiptAudio(tallimo::SystemClock::shared());
}
