#pragma once
// What the printing overlay asks of its sounds: a printer's line feed during each burst, and a
// tearing sound that follows the tearing speed. Without sounds (null) the overlay prints in silence.
namespace tallimo {

class ReceiptSounds;

/// What the sounds plug-in exports: a new set of sounds on the system clock, owned by the caller.
using ReceiptSoundsFactory = ReceiptSounds* (*)();
inline constexpr const char* kReceiptSoundsFactorySymbol = "tallimoMakeReceiptSounds";

class ReceiptSounds {
public:
    virtual ~ReceiptSounds() = default;
    /// A burst of the printer began; it lasts `seconds`.
    virtual void printBurst(double seconds) = 0;
    /// The printer fell silent (between groups, skipped, done or gone).
    virtual void printStop() = 0;
    /// The tear advanced at `speed` (tear progress per second; 0 when it did not).
    virtual void tearUpdate(double speed) = 0;
    /// The pull ended, or the overlay went away.
    virtual void tearRelease() = 0;
    /// The paper came off: a short finishing burst.
    virtual void tearFinish() = 0;
};

}  // namespace tallimo
