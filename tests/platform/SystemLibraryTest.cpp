// Libraries opened at run time: a missing library or function is reported by name instead of
// ending the program, and libqrencode opened this way encodes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/QREncodeLibrary.h"
#include "platform/SystemLibrary.h"

namespace tallimo {
namespace {

TEST(SystemLibraryTest, MissingLibraryOrFunctionIsNamedInTheError) {
    SystemLibrary missing = SystemLibrary::open("libtallimo-not-installed.so.0");
    EXPECT_FALSE(missing.isOpen());
    int (*function)() = nullptr;
    EXPECT_FALSE(missing.resolve("getpid", function));
    EXPECT_NE(missing.error().find("libtallimo-not-installed.so.0 could not be loaded"), std::string::npos)
        << missing.error();

    SystemLibrary libc = SystemLibrary::open("libc.so.6");
    ASSERT_TRUE(libc.isOpen());
    EXPECT_TRUE(libc.resolve("getpid", function));
    EXPECT_TRUE(libc.error().empty());
    EXPECT_FALSE(libc.resolve("tallimo_no_such_function", function));
    EXPECT_TRUE(libc.resolve("getppid", function));
    // The first missing name stays the reason.
    EXPECT_EQ(libc.error(), "libc.so.6 has no tallimo_no_such_function");
}

TEST(QREncodeLibraryTest, ProcessLibraryEncodesAndAMissingOneIsReported) {
    const QREncodeLibrary* library = QREncodeLibrary::load();
    ASSERT_NE(library, nullptr) << QREncodeLibrary::loadError();
    EXPECT_EQ(QREncodeLibrary::load(), library);
    const char* text = "tallimo";
    std::unique_ptr<QRcode, decltype(library->free)> code(
        library->encodeData(static_cast<int>(std::strlen(text)), reinterpret_cast<const unsigned char*>(text), 0,
                            QR_ECLEVEL_M),
        library->free);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->width, 21);  // the smallest version holds seven bytes at level M

    QREncodeLibrary missing;
    std::string error;
    EXPECT_FALSE(QREncodeLibrary::open("libqrencode-not-installed.so.4", missing, error));
    EXPECT_NE(error.find("libqrencode-not-installed.so.4"), std::string::npos) << error;
}

}  // namespace
}  // namespace tallimo
