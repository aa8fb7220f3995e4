#pragma once
// The form of a credential that belongs to a region: a "Region" picker, a masked entry field and a
// link to the chosen region's page where the credential is made. It checks nothing; the connect
// sheet reads the typed text, trims it and hands it to the sign-in. The typed secret is never
// filled in from anywhere (there is no setter) and is cleared by clearCredential().
//
// GLMAPIKeyFields, MiniMaxAPIKeyFields and QoderPATFields are this form with their texts and regions.
#include <QWidget>

#include <string>
#include <vector>

#include "core/platform/UrlOpener.h"
#include "ui/components/ViewEnvironment.h"

class QComboBox;
class QLineEdit;

namespace tallimo {

class LinkLabel;

class RegionCredentialFields : public QWidget {
    Q_OBJECT
public:
    /// One region as the picker offers it.
    struct Region {
        std::string title;
        std::string pageURL;  // where the credential is created
    };
    struct Texts {
        const char* fieldLabel;  // the field's placeholder (a key of the string table)
        const char* linkTitle;
    };

    /// Space between the rows.
    static constexpr int kRowSpacing = 16;

    RegionCredentialFields(const ViewEnvironment& environment, UrlOpener& opener, Texts texts,
                           std::vector<Region> regions, QWidget* parent = nullptr);

    /// The chosen region's position in the picker (the first region at first).
    int regionIndex() const;
    void setRegionIndex(int index);
    /// What was typed, exactly (surrounding white space included).
    QString credential() const;
    /// True when the typed text holds more than white space.
    bool hasCredential() const;
    /// Empties the field and forgets the text.
    void clearCredential();
    /// The page the link opens now.
    const std::string& credentialPageURL() const;

Q_SIGNALS:
    void regionIndexChanged(int index);
    void credentialChanged();

private:
    const ViewEnvironment& environment_;
    UrlOpener& opener_;
    std::vector<Region> regions_;
    QComboBox* picker_ = nullptr;
    QLineEdit* field_ = nullptr;
    LinkLabel* link_ = nullptr;
};

}  // namespace tallimo
