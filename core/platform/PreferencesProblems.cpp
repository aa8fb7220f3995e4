#include "core/platform/PreferencesProblems.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string storeFailureMessage(const PreferencesStoreFailure& failure) {
    // What is refused stays shown and is stored again by itself while the app runs; a Quit asks
    // before leaving it behind. Nothing here promises more than that.
    switch (failure.kind) {
        case PreferencesStoreFailure::Kind::diskFull:
            return localized(
                "Tallimo could not save your latest change because the disk is full. It is kept and saved as soon as "
                "there is space while Tallimo is running.");
        case PreferencesStoreFailure::Kind::readOnly:
            return localized(
                "Tallimo could not save your latest change because its data file cannot be written. Check the "
                "permissions of Tallimo's data folder; the change is kept and saved once the file can be written "
                "while Tallimo is running.");
        case PreferencesStoreFailure::Kind::locked:
            return localized(
                "Tallimo could not save your latest change because another program is holding its data file. It is "
                "kept and saved once the file is free while Tallimo is running.");
        case PreferencesStoreFailure::Kind::other:
            break;
    }
    return localized(
        "Tallimo could not save your latest change. It is kept and saved once it can be while Tallimo is running; "
        "contact support if this continues.");
}

}  // namespace tallimo
