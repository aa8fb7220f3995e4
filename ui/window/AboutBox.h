#pragma once
// "About Tallimo": the app's icon, name and version, in a window sized to what it holds and to its
// own title, at any pixel density and desktop text size (the platform's about box was as small as
// its two words, its title cut to "Abou…limo").
#include <QDialog>
#include <QIcon>
#include <QString>

namespace tallimo {

struct ViewEnvironment;

class AboutBox final : public QDialog {
    Q_OBJECT
public:
    AboutBox(const ViewEnvironment& environment, const QIcon& icon, const QString& version, QWidget* parent = nullptr);

    /// The width a window needs for `title` in its title bar: the title in the desktop's font, a
    /// little larger and bold as window managers draw it, beside room for the bar's buttons.
    static int widthForTitle(const QString& title);
};

}  // namespace tallimo
