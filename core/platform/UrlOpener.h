#pragma once
// Opening a web page in the user's default browser. The application's implementation hands the
// address to the desktop's URL handler on the GUI thread; tests record the addresses instead.
#include <string>

namespace tallimo {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    /// Asks the desktop to open `url`; false when it reports that it could not. Main thread only.
    virtual bool open(const std::string& url) = 0;
};

}  // namespace tallimo
