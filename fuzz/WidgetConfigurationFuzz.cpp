// A placed widget's configuration values are read back from widgets.json: values of an unexpected
// shape are dropped, never fatal, and what is read survives being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "widgethost/widgetkit/WidgetConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Json json;
    try {
        json = parseJson(bytes);
    } catch (const JsonDecodeError&) {
        return 0;
    }
    const auto values = WidgetConfigurationValues::fromJson(json);
    const auto again = WidgetConfigurationValues::fromJson(values.toJson());
    if (!(again == values)) std::abort();
    return 0;
}
