// The tear model as drag paths, thresholds, settle steps and velocity limits, and the paper's
// geometry and hit shape for untorn, torn and draped sheets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/app/presentation/ReceiptPaperGeometry.h"
#include "core/app/presentation/ReceiptTearEnvelope.h"
#include "core/app/presentation/ReceiptTearModel.h"

namespace tallimo {
namespace {

// A 380 by 600 paper in an 800 by 900 overlay: the paper spans x 210 … 590.
constexpr double W = 380, H = 600, CW = 800, CH = 900;

ReceiptDrag drag(ReceiptPoint start, ReceiptPoint translation, double time) {
    return {start, {start.x + translation.x, start.y + translation.y}, translation, time};
}

double pull(ReceiptTearModel& model, ReceiptPoint start, ReceiptPoint translation, double time) {
    return model.dragUpdate(drag(start, translation, time), W, H, CW, CH);
}

TEST(ReceiptTearModelTest, PullsTearByLengthPastTwentyPoints) {
    struct Case {
        const char* name;
        ReceiptPoint start;
        ReceiptPoint translation;
        double left;
        double right;
    };
    const Case cases[] = {
        {"twenty points tear nothing", {500, 100}, {20, 0}, 0, 0},
        {"260 points to the right", {500, 100}, {0, 260}, 0, 0.5},
        {"from the left half", {300, 100}, {-260, 0}, 0.5, 0},
        {"500 points tear through", {500, 100}, {300, 400}, 0, 1},
        {"the middle tears from the right", {400, 100}, {0, 140}, 0, 0.25},
    };
    for (const auto& c : cases) {
        auto model = ReceiptTearModel::make(0);
        pull(model, c.start, c.translation, 0);
        EXPECT_NEAR(model.leftTear, c.left, 1e-12) << c.name;
        EXPECT_NEAR(model.rightTear, c.right, 1e-12) << c.name;
        EXPECT_TRUE(model.isDragging);
    }
}

TEST(ReceiptTearModelTest, TwoSidesCapEachOtherAndAPullNeverUntears) {
    auto model = ReceiptTearModel::make(0);
    pull(model, {300, 100}, {0, 380}, 0);  // left 0.75
    model.release(0.01, false, false);
    pull(model, {500, 100}, {0, 380}, 1);  // right capped at 0.25
    EXPECT_NEAR(model.leftTear, 0.75, 1e-12);
    EXPECT_NEAR(model.rightTear, 0.25, 1e-12);
    EXPECT_NEAR(model.progress(), 1, 1e-12);
    // Pulling back towards the slot leaves both as they were.
    pull(model, {500, 100}, {0, 10}, 1.1);
    EXPECT_NEAR(model.rightTear, 0.25, 1e-12);
    EXPECT_NEAR(model.leftTear, 0.75, 1e-12);
}

TEST(ReceiptTearModelTest, FirstUpdateSpeedAndAngleLimits) {
    auto model = ReceiptTearModel::make(5);
    // dt is 0 on the first update: no angular velocity, speed = progress gained × 240.
    const double speed = pull(model, {500, 100}, {0, 140}, 5);
    EXPECT_EQ(model.angularVelocity, 0);
    EXPECT_NEAR(speed, 0.25 * 240, 1e-9);
    // The angle is held within 0.08 + 0.55 p; the velocity within ±3 rad/s.
    pull(model, {500, 100}, {-400, 0}, 5.01);
    const double limit = 0.08 + 0.55 * model.progress();
    EXPECT_NEAR(std::abs(model.angle), limit, 1e-12);
    EXPECT_EQ(std::abs(model.angularVelocity), 3);
    // A resting pointer before letting go does not fling the sheet.
    model.release(5.2, false, false);
    EXPECT_EQ(model.angularVelocity, 0);
    EXPECT_TRUE(model.isSettling);
    EXPECT_FALSE(model.isDragging);
}

TEST(ReceiptTearModelTest, SettlesLikeADampedPendulum) {
    auto model = ReceiptTearModel::make(0);
    model.angle = 0.3;
    model.isSettling = true;
    // A negative step changes nothing; a long one counts as 1/30 s.
    auto still = model;
    still.settleStep(-1);
    EXPECT_EQ(still.angle, 0.3);
    auto longStep = model;
    longStep.settleStep(1);
    auto thirtieth = model;
    thirtieth.settleStep(1.0 / 30);
    EXPECT_DOUBLE_EQ(longStep.angle, thirtieth.angle);
    EXPECT_LT(longStep.angle, 0.3);
    for (int frame = 0; frame < 600 && model.isSettling; ++frame) model.settleStep(1.0 / 60);
    EXPECT_FALSE(model.isSettling);
    EXPECT_EQ(model.angle, model.restingAngle);
    EXPECT_EQ(model.angularVelocity, 0);
    // Already at rest: even a zero step ends settling.
    auto atRest = ReceiptTearModel::make(0);
    atRest.isSettling = true;
    atRest.settleStep(0);
    EXPECT_FALSE(atRest.isSettling);
}

TEST(ReceiptTearModelTest, ReduceMotionRestsAndTearOffCompletes) {
    auto model = ReceiptTearModel::make(0);
    pull(model, {500, 100}, {100, 100}, 0);
    model.release(0.01, true, false);
    EXPECT_FALSE(model.isSettling);
    EXPECT_EQ(model.angle, model.restingAngle);
    model.completeTearOff();
    EXPECT_NEAR(model.progress(), 1, 1e-12);
}

TEST(ReceiptTearContourTest, DeepensOnlyWhereTheTearHasReached) {
    ReceiptTearContour contour;
    contour.deepen(0.25, 1);
    for (int i = 0; i < ReceiptTearContour::kSamples; ++i) {
        if (i <= 192) {
            EXPECT_EQ(contour.depths[static_cast<std::size_t>(i)], 0) << i;
        } else {
            EXPECT_GT(contour.depths[static_cast<std::size_t>(i)], 0) << i;
        }
    }
    const auto before = contour;
    contour.deepen(0.1, 1);
    EXPECT_EQ(contour, before);  // never shallower
    contour.deepen(0, -1);
    EXPECT_EQ(contour, before);
    ReceiptTearContour full;
    full.deepen(1, -1);
    // Past the last 6 % of its run the torn edge lies 4.6 to 19.7 points deep on a 380-point paper.
    for (int i = 0; i < ReceiptTearContour::kSamples; ++i) {
        const double d = full.depths[static_cast<std::size_t>(i)] * 380;
        if (1 - i / 256.0 >= 0.06) {
            EXPECT_GE(d, 4.5) << i;
            EXPECT_LE(d, 19.8) << i;
        }
        // The right edge itself is where a left tear ends: it is reached only by the tear-off.
        EXPECT_EQ(d > 0, i < 256) << i;
    }
}

TEST(ReceiptPaperGeometryTest, AnUntornShortSheetIsTheShiftedRectangle) {
    const ReceiptPaperGeometry geometry{W, 400, CW, CH, 0, 0, 0};
    for (const auto& point : {ReceiptPoint{0, 0}, ReceiptPoint{W, 0}, ReceiptPoint{100, 250}, ReceiptPoint{W, 400}}) {
        const auto mapped = geometry.paperPoint(point.x, point.y);
        EXPECT_NEAR(mapped.x, point.x + 210, 1e-9);
        EXPECT_NEAR(mapped.y, point.y, 1e-9);
    }
    const ReceiptTearContour flat;
    const auto shape = geometry.hitShape(flat.depths);
    ASSERT_EQ(shape.size(), 1u);  // the band covers all of it
    EXPECT_EQ(shape[0].size(), 257u + 32u + 1u + 32u);
    EXPECT_EQ(shape[0].front(), (ReceiptPoint{210, 0}));
}

TEST(ReceiptPaperGeometryTest, ALongSheetDrapesAndItsGridFollows) {
    const ReceiptPaperGeometry geometry{W, 1400, CW, CH, 0, 0, 0};
    const double hc = CH - 64;
    const auto bottom = geometry.paperPoint(W / 2, 1400);
    EXPECT_LE(bottom.y, hc + 1e-9);            // curled up at the floor
    EXPECT_GT(bottom.x, W / 2 + 210);          // and drifted right
    EXPECT_LE(bottom.x - (W / 2 + 210), 110);  // by at most 110
    const auto shape = geometry.hitShape(ReceiptTearContour{}.depths);
    const double rest = 1400 - geometry.bandBottom();
    const std::size_t rows = static_cast<std::size_t>(std::ceil(rest / 6));
    EXPECT_EQ(shape.size(), 1 + rows * 16);
    for (std::size_t i = 1; i < shape.size(); ++i) {
        const auto& t = shape[i];
        const double cross = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
        EXPECT_GE(cross, 0);
    }
}

TEST(ReceiptPaperGeometryTest, ATinyWindowStaysFinite) {
    const ReceiptPaperGeometry geometry{W, H, 300, 20, 0.5, 0.2, 0.3};
    EXPECT_EQ(geometry.hangHeight(), 1);
    EXPECT_NEAR(geometry.bandBottom(), 0, 1e-12);
    for (const auto& polygon : geometry.hitShape(ReceiptTearContour{}.depths)) {
        for (const auto& p : polygon) {
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        }
    }
    // A turned, half-torn sheet: the holding part of the tear line stays put.
    const ReceiptPaperGeometry turned{W, H, CW, CH, 0.5, 1, 0.4};
    const auto held = turned.tearDisplacement(0, 0);
    EXPECT_NEAR(held.x, 210, 1e-9);
    EXPECT_NEAR(held.y, 0, 1e-9);
    const auto swung = turned.tearDisplacement(W, 200);
    EXPECT_GT(std::abs(swung.x - (210 + W)), 10);
}

}  // namespace
}  // namespace tallimo

namespace tallimo {
namespace {

// Runs the envelope at 60 steps a second from `from` to `to`; returns the loudest volume seen.
double run(ReceiptTearEnvelope& envelope, double from, double to) {
    double loudest = 0;
    for (double t = from; t <= to && envelope.running; t += ReceiptTearEnvelope::kStepSeconds) {
        envelope.step(t);
        loudest = std::max(loudest, envelope.volume);
    }
    return loudest;
}

TEST(ReceiptTearEnvelopeTest, OneReportRisesThenDiesAwayByItself) {
    ReceiptTearEnvelope envelope;
    EXPECT_FALSE(envelope.update(0, 0));  // a report of 0 starts nothing
    EXPECT_TRUE(envelope.update(2, 0));
    EXPECT_FALSE(envelope.update(2, 0.01));  // already running
    envelope.step(0);
    EXPECT_EQ(envelope.volume, 0);  // the first step changes nothing
    const double loudest = run(envelope, 0.016, 0.1);
    EXPECT_GT(loudest, 0.2);
    EXPECT_LE(loudest, 0.5);
    EXPECT_GT(envelope.rate, 1.2);
    run(envelope, 0.116, 3);
    EXPECT_FALSE(envelope.running);
    EXPECT_EQ(envelope.volume, 0);
    // A report of 10 counts as 4.
    ReceiptTearEnvelope fast;
    fast.update(10, 0);
    EXPECT_EQ(fast.targetSpeed, ReceiptTearEnvelope::kMaxSpeed);
    EXPECT_FALSE(fast.update(std::nan(""), 0.01));
    EXPECT_EQ(fast.targetSpeed, ReceiptTearEnvelope::kMaxSpeed);
}

TEST(ReceiptTearEnvelopeTest, TheFinishHoldsThenFades) {
    ReceiptTearEnvelope envelope;
    envelope.smoothedSpeed = 0.3;
    EXPECT_TRUE(envelope.finish(0));
    EXPECT_EQ(envelope.targetSpeed, 0.8);
    // Reports and release change nothing during the burst.
    envelope.update(3, 0.01);
    envelope.release();
    EXPECT_EQ(envelope.targetSpeed, 0.8);
    run(envelope, 0, 0.11);
    EXPECT_GT(envelope.volume, 0.2);
    run(envelope, 0.12, 5);
    EXPECT_FALSE(envelope.running);
    EXPECT_EQ(envelope.finishingUntil, 0);
    EXPECT_TRUE(envelope.update(1, 6));  // reports are taken again
}

}  // namespace
}  // namespace tallimo
