#include "models.hpp"

#include <climits>

#include "number_text.hpp"

namespace corvanta {

namespace {

// Converters from any JSON value to a field's type, the way the readers of a
// field interpret a stored value.
std::string to_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    return value.dump();
}

bool to_flag(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_null()) return false;
    if (value.is_number_integer()) return value.get<long long>() != 0;
    if (value.is_number_unsigned()) return value.get<unsigned long long>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get<std::string>().empty();
    return !value.empty();  // arrays and objects: true when not empty
}

int to_whole(const Json& value, int fallback) {
    const long long v = safe_int(value, fallback);
    if (v < INT_MIN || v > INT_MAX) return fallback;
    return static_cast<int>(v);
}

bool holds_kind_text(const Json& v) { return v.is_string(); }
bool holds_kind_flag(const Json& v) { return v.is_boolean(); }
bool holds_kind_whole(const Json& v) {
    if (v.is_number_integer()) {
        const long long x = v.get<long long>();
        return x >= INT_MIN && x <= INT_MAX;
    }
    return false;
}
bool holds_kind_number(const Json& v) { return v.is_number_float(); }

std::string convert_text(const Json& v, const std::string&) { return to_text(v); }
bool convert_flag(const Json& v, bool) { return to_flag(v); }
int convert_whole(const Json& v, int fallback) { return to_whole(v, fallback); }
double convert_number(const Json& v, double fallback) { return safe_float(v, fallback); }

}  // namespace

#define CORVANTA_KIND_LOWER_TEXT text
#define CORVANTA_KIND_LOWER_FLAG flag
#define CORVANTA_KIND_LOWER_WHOLE whole
#define CORVANTA_KIND_LOWER_NUMBER number
#define CORVANTA_CAT(a, b) CORVANTA_CAT_(a, b)
#define CORVANTA_CAT_(a, b) a##b

Json BatchSettings::to_dict() const {
    Json out = Json::object();
#define CORVANTA_EMIT_FIELD(kind, name, value)                                   \
    {                                                                            \
        Json current = name;                                                     \
        auto raw = raw_values_.find(#name);                                      \
        if (raw != raw_values_.end() && raw->second.converted == current) {      \
            out[#name] = raw->second.original;                                   \
        } else {                                                                 \
            out[#name] = std::move(current);                                     \
        }                                                                        \
    }
    CORVANTA_BATCH_SETTINGS_FIELDS(CORVANTA_EMIT_FIELD)
#undef CORVANTA_EMIT_FIELD
    return out;
}

BatchSettings BatchSettings::from_dict(const Json& data) {
    BatchSettings s;
    if (!data.is_object()) return s;
#define CORVANTA_READ_FIELD(kind, name, value)                                             \
    {                                                                                      \
        auto it = data.find(#name);                                                        \
        if (it != data.end()) {                                                            \
            if (CORVANTA_CAT(holds_kind_, CORVANTA_KIND_LOWER_##kind)(*it)) {              \
                s.name = it->get<CORVANTA_FIELD_TYPE_##kind>();                            \
            } else {                                                                       \
                s.name = CORVANTA_CAT(convert_, CORVANTA_KIND_LOWER_##kind)(*it, s.name);  \
                s.raw_values_[#name] = RawValue{*it, Json(s.name)};                        \
            }                                                                              \
        }                                                                                  \
    }
    CORVANTA_BATCH_SETTINGS_FIELDS(CORVANTA_READ_FIELD)
#undef CORVANTA_READ_FIELD
    return s;
}

const std::vector<std::string>& BatchSettings::field_names() {
    static const std::vector<std::string> names = {
#define CORVANTA_NAME_FIELD(kind, name, value) #name,
        CORVANTA_BATCH_SETTINGS_FIELDS(CORVANTA_NAME_FIELD)
#undef CORVANTA_NAME_FIELD
    };
    return names;
}

}  // namespace corvanta
