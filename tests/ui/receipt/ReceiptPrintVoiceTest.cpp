// The printing sound's schedule against a fake output, at 1000 frames a second so that one frame is
// one millisecond: the 20 ms fade-in, the 25 ms fade-out, the pause 30 ms after a fade, and the
// sample position kept across a pause.
#include <QFile>

#include <gtest/gtest.h>

#include <numeric>

#include "tests/support/QtTestApplication.h"
#include "ui/receiptaudio/ReceiptAudio.h"
#include "ui/receiptaudio/ReceiptPrintVoice.h"

namespace tallimo {
namespace {

class FakeOutput final : public ReceiptAudioOutput {
public:
    void resume() override { ++resumes; }
    void suspend() override { ++suspends; }
    int resumes = 0, suspends = 0;
};

class ReceiptPrintVoiceTest : public ::testing::Test {
protected:
    // A constant sample: what comes out is the volume times 10000.
    std::vector<std::int16_t> render(std::size_t frames) {
        std::vector<std::int16_t> out(frames);
        voice.render(out.data(), frames);
        return out;
    }
    FakeOutput output;
    ReceiptPrintVoice voice{std::vector<std::int16_t>(500, 10000), 1, 1000, output};
};

TEST_F(ReceiptPrintVoiceTest, ABurstFadesInOver20msAndAFadeOutTakes25msThenPausesAt30ms) {
    EXPECT_TRUE(voice.isPaused());
    EXPECT_EQ(render(3), std::vector<std::int16_t>(3, 0)) << "paused: silence";

    voice.play();
    EXPECT_EQ(output.resumes, 1);
    auto in = render(40);
    // Linear from 0 to 0.65 over 20 frames, then held.
    for (int frame : {0, 5, 10, 15, 20, 30, 39}) {
        EXPECT_NEAR(in[frame], 6500.0 * std::min(frame, 20) / 20, 1) << frame;
    }
    EXPECT_DOUBLE_EQ(voice.volume(), ReceiptPrintVoice::kVolume);

    voice.fadeOut();
    auto out = render(40);
    for (int frame : {0, 10, 20, 25, 29}) {
        EXPECT_NEAR(out[frame], 6500.0 * std::max(25 - frame, 0) / 25, 1) << frame;
    }
    EXPECT_EQ(output.suspends, 1);
    EXPECT_TRUE(voice.isPaused());
    EXPECT_EQ(std::count(out.begin() + 25, out.end(), 0), 15);
    // The pause came on the 31st frame: 30 frames of the sample went out since the fade.
    EXPECT_EQ(voice.position(), 40u + 30u);
}

TEST_F(ReceiptPrintVoiceTest, ThePauseKeepsTheSamplesPlaceAndTheNextBurstCarriesItOn) {
    // A sample that counts its frames, so the output tells where in it the voice is.
    std::vector<std::int16_t> counting(300);
    std::iota(counting.begin(), counting.end(), std::int16_t{1});
    FakeOutput counted;
    ReceiptPrintVoice voice(counting, 1, 1000, counted);
    voice.play();
    std::vector<std::int16_t> out(100);
    voice.render(out.data(), 60);
    voice.fadeOut();
    voice.render(out.data(), 100);
    ASSERT_TRUE(voice.isPaused());
    const std::size_t kept = voice.position();
    EXPECT_EQ(kept, 90u);
    voice.render(out.data(), 50);
    EXPECT_EQ(voice.position(), kept) << "a paused voice does not move";

    voice.play();
    EXPECT_EQ(counted.resumes, 2);
    voice.render(out.data(), 30);
    // Past the fade-in, frame k of the burst is the sample's frame kept + k at volume 0.65.
    EXPECT_NEAR(out[25], std::lround(counting[kept + 25] * 0.65), 1);
    EXPECT_EQ(voice.position(), kept + 30);

    // Looping: the place wraps around the sample's end.
    voice.render(out.data(), 100);
    voice.render(out.data(), 100);
    EXPECT_EQ(voice.position(), (kept + 230) % 300);
}

TEST_F(ReceiptPrintVoiceTest, FadesAndBurstsInTheMiddleOfOtherFades) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, int>> steps;  // 'p' play, 'f' fade, 'r' render n frames
        int suspends;
        bool paused;
    };
    const Case cases[] = {
        // A burst within 30 ms of a fade drops the pause and ramps back up from where the fade was.
        {"burst during the wait", {{'p', 0}, {'r', 40}, {'f', 0}, {'r', 20}, {'p', 0}, {'r', 100}}, 0, false},
        // A second fade restarts the wait: one pause, 30 ms after the second.
        {"fade twice", {{'p', 0}, {'r', 40}, {'f', 0}, {'r', 20}, {'f', 0}, {'r', 29}}, 0, false},
        {"fade twice, then the wait ends", {{'p', 0}, {'r', 40}, {'f', 0}, {'r', 20}, {'f', 0}, {'r', 40}}, 1, true},
        // A fade with nothing sounding changes nothing that can be heard and pauses nothing.
        {"fade while paused", {{'f', 0}, {'r', 50}}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOutput fake;
        ReceiptPrintVoice v(std::vector<std::int16_t>(500, 10000), 1, 1000, fake);
        std::vector<std::int16_t> out(200);
        for (const auto& [step, n] : c.steps) {
            if (step == 'p') v.play();
            if (step == 'f') v.fadeOut();
            if (step == 'r') v.render(out.data(), static_cast<std::size_t>(n));
        }
        EXPECT_EQ(fake.suspends, c.suspends);
        EXPECT_EQ(v.isPaused(), c.paused);
        if (!c.paused && c.steps.back().second == 100) {
            EXPECT_DOUBLE_EQ(v.volume(), ReceiptPrintVoice::kVolume);
        }
    }
}

TEST(ReceiptPrintSampleTest, TheSampleIsSixteenBitPcmAndAnythingElseIsRefused) {
    testing::ensureQtApplication("test_ui_receipt");
    QFile file(QString::fromLatin1(kReceiptPrintSound).mid(3));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray wav = file.readAll();
    const auto sample = PcmSample::readWav(wav);
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->channels, 1);
    EXPECT_EQ(sample->sampleRate, 44100);
    EXPECT_GT(sample->samples.size(), 44100u / 2);

    QByteArray eightBit = wav;
    eightBit[34] = 8;  // bits per sample
    QByteArray cut = wav.left(wav.size() / 2);
    for (const QByteArray& bad : {QByteArray("RIFF"), QByteArray(64, 'x'), eightBit, cut}) {
        EXPECT_FALSE(PcmSample::readWav(bad).has_value());
    }
}

}  // namespace
}  // namespace tallimo
