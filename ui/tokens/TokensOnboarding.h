#pragma once
// The small pieces of the tokens page's linking form and its foot: the introduction, a numbered set-up
// step around its content, the note that credits the leaderboard as the tracker's maker, and the
// attribution line that links to the user's public profile.
#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <string>

#include "ui/components/ThemeFollow.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensUsageIntro : public QWidget {
    Q_OBJECT
public:
    explicit TokensUsageIntro(const ViewEnvironment& env, QWidget* parent = nullptr);
};

class TokensSetupStep : public QWidget {
    Q_OBJECT
public:
    /// `title` and `detail` are English keys of the string table; `detail` may be empty.
    TokensSetupStep(const ViewEnvironment& env, int number, const char* title, const char* detail, QWidget* content,
                    QWidget* parent = nullptr);
};

/// A plain link line with the leaderboard's mark: credit text and where it leads, in `color` of the
/// current look (after a change of look too).
class TokensLinkLine : public QAbstractButton {
    Q_OBJECT
public:
    TokensLinkLine(const ViewEnvironment& env, QString text, std::string url, LookColor color, QFont font,
                   QWidget* parent = nullptr);
    const std::string& url() const { return url_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string url_;
};

/// "The tracker is made by our partner <name>", linking to the leaderboard's home page.
TokensLinkLine* makeTokensPartnershipNote(const ViewEnvironment& env, LookColor color);
/// "Token usage powered by <name>", linking to the user's public profile (home page without a name).
TokensLinkLine* makeTokensAttribution(const ViewEnvironment& env, const std::optional<std::string>& username,
                                      LookColor color);

}  // namespace tallimo
