// Gallery pages of the window's own states: what it shows instead of the first-run screen when a
// preferences database could not be used at start, damaged (kept aside, going on is possible) and
// unwritable (nothing can be stored until the app starts again); and the small windows a start
// shows while its data folder does not answer, or the running instance does not.
#include <QLabel>

#include "tests/gallery/GalleryRegistry.h"
#include "ui/app/NotAnsweringView.h"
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

// A share's path is long: the text wraps within the window's width.
const GalleryRegistration waitingForFolderPage{
    "not-answering-data-folder", QSize(460, 0), [](const ViewEnvironment& e) -> QWidget* {
        return NotAnsweringView::forDataFolder(e, QStringLiteral("/run/user/1000/gvfs/smb-share:server=nas,share=home"))
            .release();
    }};

const GalleryRegistration runningInstancePage{
    "not-answering-running-instance", QSize(460, 0),
    [](const ViewEnvironment& e) -> QWidget* { return NotAnsweringView::forRunningInstance(e).release(); }};

// A start while the instance that quit still saves.
const GalleryRegistration quittingInstancePage{
    "not-answering-quitting-instance", QSize(460, 0),
    [](const ViewEnvironment& e) -> QWidget* { return NotAnsweringView::forQuittingInstance(e).release(); }};

}  // namespace

}  // namespace tallimo::gallery
