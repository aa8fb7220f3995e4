// Gallery pages of the window's own states: what it shows instead of the first-run screen when a
// preferences database could not be used at start, damaged (kept aside, going on is possible) and
// unwritable (nothing can be stored until the app starts again).
#include <QLabel>

#include "tests/gallery/GalleryRegistry.h"
#include "ui/app/PreferencesProblemView.h"

namespace tallimo::gallery {

namespace {

const GalleryRegistration damagedPage{
    "preferences-problem-damaged", QSize(760, 520), [](const ViewEnvironment& e) -> QWidget* {
        PreferencesProblem problem;
        problem.file = "/home/user/.config/tallimo/standard.sqlite";
        problem.damagedCopy = "/home/user/.config/tallimo/standard.sqlite.damaged-20261215-091500";
        return new PreferencesProblemView(e, {problem}, [] { return new QLabel; });
    }};

const GalleryRegistration unwritablePage{"preferences-problem-unwritable", QSize(760, 520),
                                         [](const ViewEnvironment& e) -> QWidget* {
                                             PreferencesProblem problem;
                                             problem.file = "/home/user/.config/tallimo/standard.sqlite";
                                             problem.failure = "attempt to write a readonly database";
                                             return new PreferencesProblemView(e, {problem}, [] { return new QLabel; });
                                         }};

}  // namespace

}  // namespace tallimo::gallery
