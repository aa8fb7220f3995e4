// The receipt's sounds: both samples are in the resources, and without an audio output each sound
// logs its one line and stays silent while the calls still work. They come from a plug-in that is
// only run when nobody else could have changed it.
#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "ui/receipt/ReceiptSoundsModule.h"
#include "ui/receiptaudio/ReceiptAudio.h"

namespace tallimo {
namespace {

TEST(ReceiptAudioTest, SamplesAreResourcesAndASilentMachineLogsOnce) {
    testing::ensureQtApplication("test_ui_receipt");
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

TEST(ReceiptAudioTest, TheSoundsLoadFromTheirPlugInOnlyWhenItIsSafeToRun) {
    testing::ensureQtApplication("test_ui_receipt");
    testing::TestEnvironment environment;
    namespace fs = std::filesystem;
    const fs::path folder = environment.root() / "plug-ins";
    fs::create_directories(folder);
    const fs::path shared = folder / "shared-receipt-audio.so";
    fs::copy_file(TALLIMO_RECEIPT_AUDIO_BUILT, shared);
    fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
    const fs::path notAPlugIn = folder / "text-receipt-audio.so";
    std::ofstream(notAPlugIn) << std::string(256, '#');

    struct Case {
        fs::path path;
        std::string line;  // what the one log line ends with
    };
    const Case refused[] = {
        {folder / "missing.so", "Unable to load the receipt sounds: it is not installed"},
        {shared, "shared-receipt-audio.so may be changed by other users"},
        {notAPlugIn, "text-receipt-audio.so: invalid ELF header"},
    };
    for (const auto& [path, line] : refused) {
        SCOPED_TRACE(path.string());
        testing::TestEnvironment::clearLogLines();
        EXPECT_EQ(ReceiptSoundsModule::load({path}), nullptr);
        const auto lines = testing::TestEnvironment::logLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("ReceiptAudio: Unable to load the receipt sounds")) << lines[0];
        EXPECT_NE(lines[0].find(line), std::string::npos) << lines[0];
    }

    // The first candidate that loads wins; a missing one before it is passed over silently.
    testing::TestEnvironment::clearLogLines();
    const auto sounds = ReceiptSoundsModule::load({folder / "missing.so", TALLIMO_RECEIPT_AUDIO_BUILT});
    ASSERT_NE(sounds, nullptr);
    const auto after = testing::TestEnvironment::logLines();
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const std::string& l) {
        return l.find("Unable to load the receipt sounds") != std::string::npos;
    }));
    sounds->printBurst(0.4);
    sounds->printStop();
    sounds->tearUpdate(2);
    sounds->tearFinish();
    sounds->tearRelease();

    // The app looks in its plug-in folder (an install), then beside itself (a build folder).
    const auto candidates = ReceiptSoundsModule::candidates();
    const fs::path program = fs::read_symlink("/proc/self/exe");
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], (program.parent_path().parent_path() / "lib" / "tallimo" / "receipt-audio.so"));
    EXPECT_EQ(candidates[1], program.parent_path() / "receipt-audio.so");
}

}  // namespace
}  // namespace tallimo
