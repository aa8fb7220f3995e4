// The receipt's sounds: both samples are in the resources, and without an audio output each sound
// logs its one line and stays silent while the calls still work.
#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>

#include <gtest/gtest.h>

#include <algorithm>

#include "corvaneMac/receipt/ReceiptAudio.h"
#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

TEST(ReceiptAudioTest, SamplesAreResourcesAndASilentMachineLogsOnce) {
    testing::ensureQtApplication("test_corvaneMac_receipt");
    testing::TestEnvironment environment;
    testing::FakeClock clock;
    for (const char* source : {kReceiptPrintSound, kReceiptTearSound}) {
        QFile file(QString::fromLatin1(source).mid(3));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << source;
        EXPECT_TRUE(file.read(4) == "RIFF");
    }
    testing::TestEnvironment::clearLogLines();
    ReceiptAudio audio(clock);
    if (!QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "this machine has an audio output";
    EXPECT_FALSE(audio.printing().hasPlayer());
    EXPECT_FALSE(audio.tearing().hasPlayer());
    const auto lines = testing::TestEnvironment::logLines();
    auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    EXPECT_EQ(count("ReceiptAudio: Unable to prepare printing sound: no audio output device"), 1);
    EXPECT_EQ(count("ReceiptAudio: Unable to prepare tear sound: no audio output device"), 1);
    // The calls go on quietly; no envelope runs without a player.
    audio.printBurst(0.4);
    audio.printStop();
    audio.tearUpdate(2);
    EXPECT_EQ(audio.tearing().envelope().targetSpeed, 2);
    EXPECT_FALSE(audio.tearing().envelope().running);
    audio.tearFinish();
    audio.tearRelease();
    EXPECT_FALSE(audio.tearing().envelope().running);
}

}  // namespace
}  // namespace tallimo
