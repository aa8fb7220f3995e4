#pragma once
// How a preference value is kept in its row: a type tag and the value. Arrays and dictionaries are
// stored as CBOR, which keeps data, strings, booleans, integers and reals apart at every depth and
// carries any bytes.
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

#include "core/platform/Preferences.h"

namespace tallimo::preferences_detail {

/// The tag of a data value.
inline constexpr const char* kTagData = "data";

/// Binds `value` to `statement`: its tag at parameter 2, itself at 3. Bytes and text are bound in
/// place, not copied (a value may be megabytes), and a tree is encoded into `encodedTree`: both must
/// outlive the statement's run.
void bindValue(sqlite3_stmt* statement, const PreferenceValue& value, std::string& encodedTree);
/// Binds in place, not copied: the caller steps and resets the statement while `text` lives.
bool bindText(sqlite3_stmt* statement, int index, const std::string& text);
bool bindBlob(sqlite3_stmt* statement, int index, const std::string& bytes);
/// The value of a row whose column 0 is the tag and column 1 the value; nothing when it does not
/// decode.
std::optional<PreferenceValue> decodeRow(sqlite3_stmt* statement);
/// The bytes `fill` hands over; nothing (logged) when they are not `length` bytes. An exception
/// from `fill` goes on up.
std::optional<Bytes> gatheredBytes(std::size_t length, const PreferencesSuite::DataFill& fill);
/// The bytes a lent value hands over, as a value; nothing (logged) when it does not hand over the
/// length it said.
std::shared_ptr<const PreferenceValue> encodedValue(const PreferencesSuite::DataSource& source);

}  // namespace tallimo::preferences_detail
