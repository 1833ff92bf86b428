/*
 * Turns the text of an update manifest into a Manifest, or into one error text. The JSON parser
 * calls the reader for each value, key and bracket; a value outside a skipped part asks take_slot
 * where it belongs, and the open records and the platforms map sit as frames on a stack. Strings
 * go straight into their field, a finished package moves into the platforms map, and closing the
 * outermost record fills the result. A handler that returns false stops the parse, and the first
 * error recorded is the one reported.
 */
#include "update/manifest.h"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace skiffdeck::update {
namespace {

using Json = nlohmann::json;

// Where the next value goes.
enum class Slot { Manifest, Platforms, Package, Version, Url, Signature, Skip };

// Reads the manifest straight from the parser's events: no document tree is built, and values under
// unknown keys are skipped by counting their nesting, so a hostile manifest costs no memory beyond
// the fields kept. The parser itself keeps its nesting on the heap, not on the stack.
class ManifestReader final : public nlohmann::json_sax<Json> {
public:
    // Stays empty until the outermost record closes with both of its fields given.
    std::optional<Manifest> manifest;
    std::string error;

    bool null() override { return scalar("null"); }
    bool boolean(bool v) override { return scalar(fmt::format("boolean `{}`", v)); }
    bool number_integer(number_integer_t v) override { return scalar(fmt::format("integer `{}`", v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(fmt::format("integer `{}`", v)); }
    bool number_float(number_float_t v, const string_t&) override {
        return scalar(fmt::format("floating point `{}`", v));
    }
    bool binary(binary_t&) override { return scalar("binary data"); }

    bool string(string_t& value) override {
        if (skip_depth_ > 0) return true;
        Slot slot = take_slot();
        if (slot == Slot::Skip) return true;
        // A null target means the slot wants a record or a map, as when a package or the whole
        // document is a bare string; that is a type error.
        std::string* target = string_target(slot);
        if (!target) return type_error(fmt::format("string \"{}\"", shorten(value)), slot);
        *target = std::move(value);
        return true;
    }

    bool start_object(std::size_t) override { return start(false); }
    bool start_array(std::size_t) override { return start(true); }

    bool key(string_t& name) override {
        // Keys inside a skipped value have no frame of their own. The top frame is the record
        // around that value, and its pending field must not be touched.
        if (skip_depth_ > 0) return true;
        Frame& top = stack_.back();
        if (top.slot == Slot::Platforms) {
            top.pending_key = std::move(name);
            return true;
        }
        const auto& names = field_names(top.slot);
        top.pending_field = kUnknownField;
        for (int i = 0; i < 2; ++i) {
            if (name != names[i]) continue;
            // The bit is set when a field's value starts, so it is already there when the key
            // comes again. With the version read, `seen` is 1: a second "version" tests 1 & 1 and
            // fails, while "platforms" tests 1 & 2 and passes.
            if (top.seen & (1u << i)) return fail(fmt::format("duplicate field `{}`", name));
            top.pending_field = i;
        }
        return true;
    }

    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // Drop the library's "[json.exception.parse_error.101] " tag; keep "parse error at line L, column C: ...".
        std::string_view what = e.what();
        // Text without the leading tag is kept whole, even when "] " occurs further on in it.
        if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos) {
            what.remove_prefix(close + 2);
        }
        return fail(std::string(what));
    }

private:
    static constexpr int kNoField = -1;
    static constexpr int kUnknownField = -2;

    // One open object or array whose content is kept. Skipped values get no frame, which is why
    // skip_depth_ has to count their nesting.
    struct Frame {
        Slot slot;            // Manifest, Platforms or Package
        bool is_array = false;
        size_t next_index = 0;            // records given as arrays: the next element's field
        int pending_field = kNoField;     // records given as objects: the field of the last key
        unsigned seen = 0;                // records: bit per field that has a value
        std::string pending_key;          // the platforms map: the last key
        std::string map_key;              // a package: its key in the platforms map
        Package package;                  // a package being read
    };

    std::vector<Frame> stack_;
    size_t skip_depth_ = 0;  // > 0 while inside a skipped value

    // A name's index is its field number in `pending_field`, `next_index` and the bits of `seen`,
    // and take_slot maps 0 and 1 to slots in the same order, so reordering names here means
    // changing take_slot too.
    static const std::array<const char*, 2>& field_names(Slot record) {
        static const std::array<const char*, 2> manifest_fields{"version", "platforms"};
        static const std::array<const char*, 2> package_fields{"url", "signature"};
        return record == Slot::Manifest ? manifest_fields : package_fields;
    }

    static const char* expected(Slot slot) {
        switch (slot) {
            case Slot::Manifest: return "a manifest";
            case Slot::Platforms: return "a map of packages";
            case Slot::Package: return "a package";
            default: return "a string";
        }
    }

    static std::string shorten(const std::string& s) { return s.size() <= 64 ? s : s.substr(0, 64) + "..."; }

    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }
    bool type_error(const std::string& found, Slot slot) {
        return fail(fmt::format("invalid type: {}, expected {}", found, expected(slot)));
    }

    // Decides where the value that starts now belongs, and marks its field as given.
    Slot take_slot() {
        // With nothing open, the value is the document's root. Call this once for each value that
        // is not inside a skipped one: it uses up the pending field or advances `next_index`, so a
        // second call would misplace the value.
        if (stack_.empty()) return Slot::Manifest;
        Frame& top = stack_.back();
        if (top.slot == Slot::Platforms) return Slot::Package;
        int field;
        if (top.is_array) {
            // In ["1.2.0", {}, 7] the indexes 0 and 1 give version and platforms. The 7 is
            // skipped, but next_index still reaches 3, and end reports "invalid length 3, expected
            // a manifest of 2 elements".
            field = top.next_index < 2 ? static_cast<int>(top.next_index) : kUnknownField;
            ++top.next_index;
            if (field == kUnknownField) return Slot::Skip;  // reported as a length error at the end
        } else {
            field = top.pending_field;
            top.pending_field = kNoField;
            if (field < 0) return Slot::Skip;
        }
        top.seen |= 1u << field;
        if (top.slot == Slot::Manifest) return field == 0 ? Slot::Version : Slot::Platforms;
        return field == 0 ? Slot::Url : Slot::Signature;
    }

    std::string* string_target(Slot slot) {
        switch (slot) {
            case Slot::Version: return &version_;
            case Slot::Url: return &stack_.back().package.url;
            case Slot::Signature: return &stack_.back().package.signature;
            default: return nullptr;
        }
    }

    bool scalar(const std::string& found) {
        if (skip_depth_ > 0) return true;
        Slot slot = take_slot();
        return slot == Slot::Skip || type_error(found, slot);
    }

    bool start(bool is_array) {
        // For an unknown key holding {"a": [1]} the depth goes 1, 2, 1, 0; at 0 the next key
        // belongs to the enclosing record again.
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        // Must be taken before the push below, while the platforms map is still the top frame.
        // When a record is on top, its pending key is empty and so is this.
        std::string map_key = stack_.empty() ? std::string() : std::move(stack_.back().pending_key);
        Slot slot = take_slot();
        switch (slot) {
            case Slot::Skip: skip_depth_ = 1; return true;
            case Slot::Platforms:
                if (is_array) return type_error("sequence", slot);
                break;
            case Slot::Manifest:
            case Slot::Package:
                break;
            default:
                return type_error(is_array ? "sequence" : "map", slot);
        }
        Frame frame{slot, is_array};
        frame.map_key = std::move(map_key);
        stack_.push_back(std::move(frame));
        return true;
    }

    bool end() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (frame.slot == Slot::Platforms) return true;
        const auto& names = field_names(frame.slot);
        const char* record = frame.slot == Slot::Manifest ? "manifest" : "package";
        // Tested before the missing fields, so an array of one element is reported by its length
        // and not by the field it lacks.
        if (frame.is_array && frame.next_index != 2) {
            return fail(fmt::format("invalid length {}, expected a {} of 2 elements", frame.next_index, record));
        }
        for (int i = 0; i < 2; ++i) {
            if (!(frame.seen & (1u << i))) return fail(fmt::format("missing field `{}`", names[i]));
        }
        if (frame.slot == Slot::Package) {
            platforms_.insert_or_assign(std::move(frame.map_key), std::move(frame.package));
        } else {
            // Only the root gets the Manifest slot, so this runs at most once per reader and both
            // members can be moved from.
            manifest = Manifest{std::move(version_), std::move(platforms_)};
        }
        return true;
    }

    std::string version_;
    std::map<std::string, Package> platforms_;
};

}  // namespace

orrisong::Result<Manifest> parse_manifest(std::string_view json) {
    ManifestReader reader;
    // The last argument makes the parser strict: text after the root value fails the parse. The
    // reader's manifest is already filled by then, so the check below needs `ok` as well.
    bool ok = Json::sax_parse(json.begin(), json.end(), &reader, nlohmann::json::input_format_t::json, true);
    if (!ok || !reader.manifest) {
        return orrisong::fail(reader.error.empty() ? std::string("invalid manifest") : reader.error);
    }
    return std::move(*reader.manifest);
}

}  // namespace skiffdeck::update
