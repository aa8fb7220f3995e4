// Libraries opened at run time: a missing library or function is reported by name instead of
// ending the program, and libqrencode, libgio and libsecret opened this way work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/GioLibrary.h"
#include "core/platform/QREncodeLibrary.h"
#include "core/platform/SecretLibrary.h"
#include "core/platform/SystemLibrary.h"

namespace tallimo {
namespace {

// Opening `Library` under `soname` fails, with a reason that contains `expected`.
template <class Library>
void expectOpenFails(const char* soname, const std::string& expected) {
    Library missing;
    std::string reason;
    EXPECT_FALSE(Library::open(soname, missing, reason)) << soname;
    EXPECT_NE(reason.find(expected), std::string::npos) << reason;
}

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

    expectOpenFails<QREncodeLibrary>("libqrencode-not-installed.so.4", "libqrencode-not-installed.so.4");
}

TEST(GioLibraryTest, ProcessLibraryWorksAndAMissingLibraryOrFunctionIsNamed) {
    const GioLibrary* gio = GioLibrary::load();
    ASSERT_NE(gio, nullptr) << GioLibrary::loadError();
    EXPECT_EQ(GioLibrary::load(), gio);
    EXPECT_TRUE(GioLibrary::loadError().empty());
    // The session bus's address is read from the environment, without any bus being asked.
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallimo-test/bus", 1);
    gchar* address = gio->dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    EXPECT_STREQ(address, "unix:path=/nonexistent/tallimo-test/bus");
    g_free(address);
    if (saved) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    expectOpenFails<GioLibrary>("libgio-not-installed.so.0", "libgio-not-installed.so.0 could not be loaded");
    // libglib is loaded but holds none of GIO's or GObject's functions.
    expectOpenFails<GioLibrary>("libglib-2.0.so.0", "libglib-2.0.so.0 has no g_object_ref");
}

TEST(SecretLibraryTest, ProcessLibraryWorksAndAMissingLibraryOrFunctionIsNamed) {
    const SecretLibrary* secret = SecretLibrary::load();
    ASSERT_NE(secret, nullptr) << SecretLibrary::loadError();
    EXPECT_EQ(SecretLibrary::load(), secret);
    // The error domains come from the libraries themselves.
    EXPECT_STREQ(g_quark_to_string(secret->error_quark()), "secret-error");
    EXPECT_STREQ(g_quark_to_string(secret->io_error_quark()), "g-io-error-quark");
    EXPECT_STREQ(g_quark_to_string(secret->dbus_error_quark()), "g-dbus-error-quark");
    SecretValue* value = secret->value_new("s3cret", 6, "text/plain");
    gsize length = 0;
    EXPECT_EQ(std::string(secret->value_get(value, &length), 6), "s3cret");
    EXPECT_EQ(length, 6u);
    secret->value_unref(value);

    expectOpenFails<SecretLibrary>("libsecret-not-installed.so.0", "libsecret-not-installed.so.0 could not be loaded");
    expectOpenFails<SecretLibrary>("libgio-2.0.so.0", "libgio-2.0.so.0 has no secret_service_get_type");
}

}  // namespace
}  // namespace tallimo
