#pragma once
// The usage tracker's set-up guide: a platform picker over the commands that install it, sign in and
// keep it running, each copied with one click; and the guide to how usage reaches the page
// (a three-node diagram, then "Automatically" and "Right now" cards).
#include <QAbstractButton>
#include <QClipboard>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "core/app/presentation/TokensTrackerCommands.h"
#include "ui/components/Controls.h"

namespace tallimo {

/// A boxed list of commands: note, "$ " and the command (selectable), and a copy button that shows
/// "Copied" for 1.6 seconds.
class TokensCommandList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kConfirmationMilliseconds = 1600;
    TokensCommandList(const ViewEnvironment& env, std::vector<TokensCommand> commands, QWidget* parent = nullptr);
    /// Puts `command` on the clipboard and marks its row (the same row again keeps the first mark's time).
    void copy(const TokensCommand& command);
    const std::optional<std::string>& copiedCommand() const { return copied_; }
    /// The copy buttons, in row order.
    std::vector<QAbstractButton*> copyButtons() const { return buttons_; }
    /// Ends the confirmation now (the timer's job).
    void clearConfirmation();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refreshButtons();
    const ViewEnvironment& env_;
    std::vector<TokensCommand> commands_;
    std::vector<QAbstractButton*> buttons_;
    std::optional<std::string> copied_;
    QTimer clear_;
};

/// The platform choice (macOS, Linux, Windows), always starting on macOS.
class TokensPlatformPicker : public SegmentedControl {
    Q_OBJECT
public:
    explicit TokensPlatformPicker(const ViewEnvironment& env, QWidget* parent = nullptr);
    TokensPlatform platform() const;
};

class TokensCLISetupGuide : public QWidget {
    Q_OBJECT
public:
    explicit TokensCLISetupGuide(const ViewEnvironment& env, QWidget* parent = nullptr);
    TokensPlatformPicker* picker() const { return picker_; }
    TokensCommandList* list() const { return list_; }

private:
    void showPlatform(TokensPlatform platform);
    const ViewEnvironment& env_;
    TokensPlatformPicker* picker_;
    TokensCommandList* list_ = nullptr;
};

class TokensSubmitGuide : public QWidget {
    Q_OBJECT
public:
    TokensSubmitGuide(const ViewEnvironment& env, QWidget* parent = nullptr);
    TokensPlatformPicker* picker() const { return picker_; }

private:
    void showPlatform(TokensPlatform platform);
    const ViewEnvironment& env_;
    TokensPlatformPicker* picker_;
    QWidget* cards_ = nullptr;
};

}  // namespace tallimo
