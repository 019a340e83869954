/*
 * Parses a binary model file laid out as a format version, a kind name and revision, a tensor list
 * (name, rank, dimensions, element type, byte size, bytes) and an alias list, and writes the same
 * layout back out. Bytes reach the parser through a Source: a buffer in memory or, off Windows, a
 * file read in order. A Cursor checks every length against the bytes still left before asking the
 * Source, so a damaged file raises ModelError rather than reading past its end. When loading is
 * deferred, tensor bytes are skipped and only their offsets kept, and the ModelFile holds the open
 * file so that read_bytes, values and fetch can read them later. Helpers convert elements to
 * float, divide quantised tensors by their scales, read scalar settings and convert float16 values
 * in both directions.
 */
#include "processors/video/whisper/model_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "data_files.hpp"

namespace corvanta::whisper {

namespace {

// A rank above MAX_RANK is refused as damage, and string lengths, which count the closing NUL, are
// capped at MAX_NAME_LENGTH though the uint16 prefix could reach 65535.
constexpr std::size_t MAX_RANK = 8;
constexpr std::size_t MAX_NAME_LENGTH = 4096;

// Where the bytes come from: memory, or a file read piece by piece straight
// into the tensors (so a model is never held twice while it loads).
class Source {
public:
    virtual ~Source() = default;
    // Copies the next `count` bytes to `out`; the caller checked they exist.
    virtual void read(void* out, std::size_t count) = 0;
    // Passes over `count` bytes that are left where they are, reading them
    // into `out` when this source does not leave bytes behind; returns
    // whether it left them.
    virtual bool leave(std::vector<std::uint8_t>& out, std::size_t count) {
        // The default keeps nothing behind: the bytes are read into `out` and false tells the
        // caller that the tensor is already in memory.
        out.resize(count);
        read(out.data(), count);
        return false;
    }
};

// Reads from a view that must outlive parsing and does no bounds checks of its own, relying on
// Cursor::need to keep pos_ + count within bytes_.
class MemorySource final : public Source {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    void read(void* out, std::size_t count) override {
        std::memcpy(out, bytes_.data() + pos_, count);
        pos_ += count;
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// Tracks the position against the total size given at construction. label_ is held by reference,
// so the label must outlive the cursor; parse_from passes its own parameter.
class Cursor {
public:
    Cursor(Source& source, std::size_t size, const std::string& label) : source_(source), size_(size), label_(label) {}

    std::size_t remaining() const { return size_ - pos_; }

    [[noreturn]] void fail(const std::string& what) const {
        throw ModelError("The model file " + label_ + " is damaged: " + what + ".");
    }

    // Compares against remaining() rather than adding count to pos_, so a huge count cannot wrap
    // around and pass.
    void need(std::size_t count, const char* what) const {
        if (count > remaining()) fail(std::string("it ends inside ") + what);
    }

    template <typename T>
    T read(const char* what) {
        need(sizeof(T), what);
        T value;
        source_.read(&value, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }

    // A length-prefixed, NUL-terminated string.
    std::string string(const char* what) {
        // The stored length counts the trailing NUL: "abc" is stored as 4 followed by 'a', 'b',
        // 'c' and '\0'. A length of 0 is refused because there would be no terminator to check and
        // pop.
        const auto length = read<std::uint16_t>(what);
        if (length == 0 || length > MAX_NAME_LENGTH) fail(std::string("bad length of ") + what);
        need(length, what);
        std::string text(length, '\0');
        source_.read(text.data(), length);
        pos_ += length;
        if (text.back() != '\0') fail(std::string("unterminated ") + what);
        text.pop_back();
        return text;
    }

    // A tensor's bytes: read, or left in the file at the offset returned.
    std::uint64_t take(Tensor& tensor, std::size_t count, const std::string& what) {
        // The offset is taken before advancing. When the source leaves the bytes, tensor.bytes
        // stays empty and deferred is set, so later reads must go through the file at this offset.
        need(count, what.c_str());
        const std::uint64_t at = pos_;
        tensor.deferred = source_.leave(tensor.bytes, count);
        pos_ += count;
        return at;
    }

private:
    Source& source_;
    std::size_t size_;
    const std::string& label_;
    std::size_t pos_ = 0;
};

#ifndef _WIN32
// An open regular file, closed with the last reader of its tensors.
class OpenFile final : public TensorSource {
public:
    // Owns the descriptor and closes it in the destructor. Copying is deleted so that it is never
    // closed twice, and it is shared by shared_ptr, so the last ModelFile holding it closes it.
    OpenFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~OpenFile() override { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    [[noreturn]] void fail_read() const {
        throw ModelError("The model file " + path_.string() + " cannot be read: " + std::strerror(errno) + ".");
    }
    [[noreturn]] void fail_short() const {
        throw ModelError("The model file " + path_.string() + " became shorter while it was read.");
    }

    // pread may return fewer bytes than asked, so the loop continues until count is done, asking
    // for at most 1 GiB per call; a 3 GiB read takes at least three calls. EINTR retries, a
    // negative result throws with errno's text, and 0 means the end came early.
    void read_at(std::uint64_t offset, void* out, std::size_t count) const override {
        auto* to = static_cast<char*>(out);
        while (count > 0) {
            const ssize_t n = ::pread(fd_, to, std::min<std::size_t>(count, std::size_t(1) << 30),
                                      static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail_read();
            if (n == 0) fail_short();
            to += n;
            offset += static_cast<std::uint64_t>(n);
            count -= static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    std::filesystem::path path_;
};

// The file read in order, in full pieces; tensors' bytes are read too, or
// passed over when `defer`.
class FileSource final : public Source {
public:
    // Keeps its own sequential position over the shared file. With defer, leave only moves past a
    // tensor's bytes, so they are never loaded during parsing.
    FileSource(const OpenFile& file, bool defer) : file_(file), defer_(defer) {}
    void read(void* out, std::size_t count) override {
        file_.read_at(pos_, out, count);
        pos_ += count;
    }
    bool leave(std::vector<std::uint8_t>& out, std::size_t count) override {
        if (!defer_) return Source::leave(out, count);
        pos_ += count;
        return true;
    }

private:
    const OpenFile& file_;
    bool defer_;
    std::uint64_t pos_ = 0;
};
#endif

// Accepts any id numerically at or below BFloat16's value. The cast after this check depends on
// the DataType values in that range being exactly the six cases handled below.
bool known_type(std::uint8_t id) { return id <= static_cast<std::uint8_t>(DataType::BFloat16); }

template <typename T>
void append(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Writes the length including the NUL, matching what Cursor::string expects.
void append_string(std::string& out, const std::string& text) {
    append<std::uint16_t>(out, static_cast<std::uint16_t>(text.size() + 1));
    out += text;
    out += '\0';
}

// memcpy reads from any byte offset, so elements need no alignment inside the byte vector and no
// pointer of another type is formed.
template <typename T>
T element(const std::uint8_t* bytes, std::size_t i) {
    T value;
    std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
T element(const Tensor& tensor, std::size_t i) {
    return element<T>(tensor.bytes.data(), i);
}

// bfloat16 is the top half of a float32, so shifting its 16 bits left by 16 gives the exact float.
// Integer types are converted as plain values, without any scale.
float value_as_float(DataType type, const std::uint8_t* bytes, std::size_t i) {
    switch (type) {
        case DataType::Float32: return element<float>(bytes, i);
        case DataType::Float16: return half_to_float(element<std::uint16_t>(bytes, i));
        case DataType::BFloat16: {
            const std::uint32_t bits = static_cast<std::uint32_t>(element<std::uint16_t>(bytes, i)) << 16;
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case DataType::Int8: return static_cast<float>(element<std::int8_t>(bytes, i));
        case DataType::Int16: return static_cast<float>(element<std::int16_t>(bytes, i));
        case DataType::Int32: return static_cast<float>(element<std::int32_t>(bytes, i));
    }
    return 0.0f;
}

float element_as_float(const Tensor& tensor, std::size_t i) { return value_as_float(tensor.type, tensor.bytes.data(), i); }

}  // namespace

std::size_t data_type_size(DataType type) {
    switch (type) {
        case DataType::Int8: return 1;
        case DataType::Int16:
        case DataType::Float16:
        case DataType::BFloat16: return 2;
        case DataType::Float32:
        case DataType::Int32: return 4;
    }
    return 0;
}

std::string_view data_type_name(DataType type) {
    switch (type) {
        case DataType::Float32: return "float32";
        case DataType::Int8: return "int8";
        case DataType::Int16: return "int16";
        case DataType::Int32: return "int32";
        case DataType::Float16: return "float16";
        case DataType::BFloat16: return "bfloat16";
    }
    return "unknown";
}

// A rank-0 tensor counts as one element (a scalar), and any zero dimension makes the count 0.
std::size_t Tensor::elements() const {
    std::size_t n = 1;
    for (std::size_t d : shape) n *= d;
    return n;
}

// Exact names win over aliases. An alias is followed one step only, to a key of `tensors`, which
// is all parse_from allows a target to be.
const Tensor* ModelFile::find(std::string_view name) const {
    if (auto it = tensors.find(name); it != tensors.end()) return &it->second;
    if (auto alias = aliases.find(name); alias != aliases.end()) {
        if (auto it = tensors.find(alias->second); it != tensors.end()) return &it->second;
    }
    return nullptr;
}

// The const_cast is valid because this overload only runs on a non-const ModelFile.
Tensor* ModelFile::find(std::string_view name) {
    return const_cast<Tensor*>(static_cast<const ModelFile&>(*this).find(name));
}

// `first` and `count` are in bytes. In-memory tensors are copied directly; deferred ones are read
// from the file at the tensor's offset plus first, and this throws if the ModelFile no longer
// holds the file.
void ModelFile::read_bytes(const Tensor& tensor, std::size_t first, std::size_t count, void* out) const {
    if (!tensor.deferred) {
        std::memcpy(out, tensor.bytes.data() + first, count);
        return;
    }
    if (!source) throw ModelError("The model file no longer holds a tensor.");
    source->read_at(tensor.offset + first, out, count);
}

// `first` and `count` are in elements. Deferred tensors are converted 65536 elements at a time, so
// the buffer never exceeds 65536 times the element size, which is 256 KiB for float32.
void ModelFile::values(const Tensor& tensor, std::size_t first, std::size_t count, float* out) const {
    const std::size_t size = data_type_size(tensor.type);
    if (!tensor.deferred) {
        for (std::size_t i = 0; i < count; ++i) out[i] = element_as_float(tensor, first + i);
        return;
    }
    // A piece at a time, through a small buffer.
    constexpr std::size_t PIECE = 1 << 16;
    std::vector<std::uint8_t> bytes(std::min(count, PIECE) * size);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(PIECE, count - done);
        read_bytes(tensor, (first + done) * size, n * size, bytes.data());
        for (std::size_t i = 0; i < n; ++i) out[done + i] = value_as_float(tensor.type, bytes.data(), i);
        done += n;
    }
}

// Loads a deferred tensor into memory once and clears deferred, so later element reads use bytes
// directly. For example, float16 [384 x 80 x 3] needs 2 × 92160 = 184320 bytes.
Tensor* ModelFile::fetch(std::string_view name) {
    Tensor* tensor = find(name);
    if (!tensor || !tensor->deferred) return tensor;
    if (!source) throw ModelError("The model file no longer holds the tensor " + std::string(name) + ".");
    std::size_t size = data_type_size(tensor->type);
    for (std::size_t d : tensor->shape) size *= d;
    std::vector<std::uint8_t> bytes(size);
    source->read_at(tensor->offset, bytes.data(), size);
    tensor->bytes = std::move(bytes);
    tensor->deferred = false;
    return tensor;
}

namespace {

ModelFile parse_from(Source& source, std::size_t size, const std::string& label) {
    Cursor in(source, size, label);
    ModelFile model;
    model.version = in.read<std::uint32_t>("the header");
    if (model.version < MIN_MODEL_FILE_VERSION || model.version > MAX_MODEL_FILE_VERSION)
        throw ModelError("The model file " + label + " has format version " + std::to_string(model.version) +
                         ", which this program cannot read (versions " + std::to_string(MIN_MODEL_FILE_VERSION) +
                         " to " + std::to_string(MAX_MODEL_FILE_VERSION) + ").");
    model.spec_name = in.string("the model kind");
    model.spec_revision = in.read<std::uint32_t>("the header");

    const auto count = in.read<std::uint32_t>("the header");
    // Each entry takes at least a name, a rank, a type and a size.
    if (count > in.remaining() / 8) in.fail("it lists more tensors than it can hold");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = in.string("a tensor name");
        Tensor tensor;
        const auto rank = in.read<std::uint8_t>("a tensor shape");
        if (rank > MAX_RANK) in.fail("tensor " + name + " has " + std::to_string(rank) + " dimensions");
        std::size_t elements = 1;
        for (std::uint8_t d = 0; d < rank; ++d) {
            const auto dim = in.read<std::uint32_t>("a tensor shape");
            // Each element takes at least one byte, so elements × dim may never exceed the bytes
            // left; this also keeps the product from overflowing. A zero dimension skips the
            // division and makes the tensor empty.
            if (dim != 0 && elements > in.remaining() / dim) in.fail("tensor " + name + " is larger than the file");
            elements *= dim;
            tensor.shape.push_back(dim);
        }
        const auto type_id = in.read<std::uint8_t>("a tensor type");
        if (!known_type(type_id))
            in.fail("tensor " + name + " has the unknown element type " + std::to_string(type_id));
        tensor.type = static_cast<DataType>(type_id);
        const auto size = in.read<std::uint32_t>("a tensor size");
        // The declared size must equal elements × type size exactly; float16 [2, 3] must declare
        // 12. Capping elements at max/4 keeps that product from overflowing, since no type is
        // wider than 4 bytes.
        if (elements > std::numeric_limits<std::size_t>::max() / 4 ||
            static_cast<std::uint64_t>(size) != elements * data_type_size(tensor.type))
            in.fail("tensor " + name + " has a size that does not match its shape");
        tensor.offset = in.take(tensor, size, "tensor " + name);
        // A repeated name is refused rather than replacing the earlier tensor.
        if (!model.tensors.emplace(std::move(name), std::move(tensor)).second) in.fail("a tensor is listed twice");
    }

    const auto alias_count = in.read<std::uint32_t>("the alias list");
    // Each alias carries two length prefixes, so it takes at least 4 bytes.
    if (alias_count > in.remaining() / 4) in.fail("it lists more aliases than it can hold");
    for (std::uint32_t i = 0; i < alias_count; ++i) {
        std::string alias = in.string("an alias");
        std::string target = in.string("an alias");
        // The target must be a real tensor, not another alias, which keeps find to a single step.
        // A repeated alias name overwrites its earlier target.
        if (!model.tensors.count(target)) in.fail("alias " + alias + " names the missing tensor " + target);
        model.aliases[std::move(alias)] = std::move(target);
    }
    return model;
}

}  // namespace

// MemorySource never defers, so every tensor's bytes are copied out, and `bytes` needs to live
// only for the duration of this call.
ModelFile parse_model_file(std::string_view bytes, const std::string& label) {
    MemorySource source(bytes);
    return parse_from(source, bytes.size(), label);
}

// Errors from read_regular_file become ModelError messages naming the part and path, and an empty
// result is reported as a file that cannot be opened.
std::string read_model_part(const std::filesystem::path& path, const std::string& what,
                            std::uintmax_t limit) {
    std::optional<std::string> bytes;
    try {
        bytes = read_regular_file(path, limit);
    } catch (const std::exception& error) {
        throw ModelError("The " + what + " " + path.string() + " cannot be read: " + error.what());
    }
    if (!bytes) throw ModelError("The " + what + " " + path.string() + " cannot be opened.");
    return std::move(*bytes);
}

namespace {

ModelFile read_file(const std::filesystem::path& path, bool defer) {
#ifdef _WIN32
    (void)defer;
    return parse_model_file(read_model_part(path, "model file"), path.string());
#else
    // Not blocking: opening a named pipe with no writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing file gets its own message; any other failure carries the system's error text.
        if (errno == ENOENT) throw ModelError("The model file " + path.string() + " cannot be opened.");
        throw ModelError("The model file " + path.string() + " cannot be read: " + std::strerror(errno) + ".");
    }
    // Held by shared_ptr so that a deferred ModelFile can keep the descriptor open after this
    // function returns.
    const auto file = std::make_shared<const OpenFile>(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) file->fail_read();
    if (!S_ISREG(st.st_mode)) {
        // Refused in the same words as the folder's other files.
        read_model_part(path, "model file", 0);
        // Reached when read_model_part did not throw for a file that is not regular.
        throw ModelError("The model file " + path.string() + " is not a file.");
    }
    FileSource source(*file, defer);
    // The size comes from fstat once. If the file shrinks afterwards, read_at throws with
    // fail_short instead of returning short data.
    ModelFile model = parse_from(source, static_cast<std::size_t>(st.st_size), path.string());
    // Without defer every byte has already been copied, so the file is closed as soon as `file`
    // goes out of scope.
    if (defer) model.source = file;
    return model;
#endif
}

}  // namespace

// Reads every tensor into memory, whereas open_model_file below keeps tensor bytes in the file
// until they are fetched.
ModelFile read_model_file(const std::filesystem::path& path) { return read_file(path, false); }

ModelFile open_model_file(const std::filesystem::path& path) { return read_file(path, true); }

// Reads tensor.bytes, so a deferred tensor must be fetched first. Only integer tensors with a
// scale are divided: an int8 value of 64 with a row scale of 128 becomes 0.5. The scale holds
// either a single value or one per row, rows being the first dimension.
std::vector<float> tensor_to_float(const Tensor& tensor, const Tensor* scale) {
    const std::size_t n = tensor.elements();
    std::vector<float> out(n);
    const bool integer = tensor.type == DataType::Int8 || tensor.type == DataType::Int16 ||
                         tensor.type == DataType::Int32;
    if (!integer || !scale) {
        for (std::size_t i = 0; i < n; ++i) out[i] = element_as_float(tensor, i);
        return out;
    }
    const std::size_t rows = tensor.shape.empty() ? 1 : tensor.shape[0];
    const std::size_t scales = scale->elements();
    if (scales != 1 && scales != rows)
        throw ModelError("The scale of a quantised tensor has " + std::to_string(scales) + " values for " +
                         std::to_string(rows) + " rows.");
    // Rows split the elements evenly; with rows == 0 the loop below does nothing.
    const std::size_t per_row = rows == 0 ? 0 : n / rows;
    for (std::size_t r = 0; r < rows; ++r) {
        const float s = element_as_float(*scale, scales == 1 ? 0 : r);
        // Written as !(s != 0) so that NaN is caught as well as zero; isfinite also rejects
        // infinities before 1/s is taken.
        if (!(s != 0.0f) || !std::isfinite(s)) throw ModelError("A quantised tensor has a zero or invalid scale.");
        const float inverse = 1.0f / s;
        for (std::size_t c = 0; c < per_row; ++c)
            out[r * per_row + c] = element_as_float(tensor, r * per_row + c) * inverse;
    }
    return out;
}

// Float types are rounded with lround, which rounds halves away from zero, so 2.5 becomes 3 and
// -2.5 becomes -3.
long long tensor_to_integer(const Tensor& tensor) {
    if (tensor.elements() != 1) throw ModelError("A scalar setting of the model holds more than one value.");
    switch (tensor.type) {
        case DataType::Int8: return element<std::int8_t>(tensor, 0);
        case DataType::Int16: return element<std::int16_t>(tensor, 0);
        case DataType::Int32: return element<std::int32_t>(tensor, 0);
        default: return static_cast<long long>(std::lround(element_as_float(tensor, 0)));
    }
}

// Writes the layout that parse_from reads, in the map's key order, taking tensor bytes and their
// sizes from tensor.bytes.
std::string serialize_model_file(const ModelFile& model) {
    std::string out;
    append<std::uint32_t>(out, model.version);
    append_string(out, model.spec_name);
    append<std::uint32_t>(out, model.spec_revision);
    append<std::uint32_t>(out, static_cast<std::uint32_t>(model.tensors.size()));
    for (const auto& [name, tensor] : model.tensors) {
        append_string(out, name);
        append<std::uint8_t>(out, static_cast<std::uint8_t>(tensor.shape.size()));
        for (std::size_t d : tensor.shape) append<std::uint32_t>(out, static_cast<std::uint32_t>(d));
        append<std::uint8_t>(out, static_cast<std::uint8_t>(tensor.type));
        append<std::uint32_t>(out, static_cast<std::uint32_t>(tensor.bytes.size()));
        out.append(reinterpret_cast<const char*>(tensor.bytes.data()), tensor.bytes.size());
    }
    append<std::uint32_t>(out, static_cast<std::uint32_t>(model.aliases.size()));
    for (const auto& [alias, target] : model.aliases) {
        append_string(out, alias);
        append_string(out, target);
    }
    return out;
}

// Moves the sign to bit 31 and rebiases the exponent from 15 to 127; the 10 mantissa bits become
// the top of float's 23.
float half_to_float(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1f;
    std::uint32_t mantissa = half & 0x3ff;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal half: normalise it.
            exponent = 127 - 15 + 1;
            while ((mantissa & 0x400) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3ff;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1f) {
        // An all-ones exponent means infinity or NaN; keeping the mantissa keeps a NaN a NaN.
        bits = sign | 0x7f800000 | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint16_t float_to_half(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const std::uint32_t abs = bits & 0x7fffffff;
    // Infinity stays infinity, and any NaN becomes a half NaN with the quiet bit 0x200 set.
    if (abs >= 0x7f800000) return sign | 0x7c00 | (abs > 0x7f800000 ? 0x200 : 0);
    if (abs >= 0x477ff000) return sign | 0x7c00;  // overflows to infinity
    // 0x38800000 is 2^-14, the smallest normal half. Below it, scaling by 2^24 counts units of the
    // smallest subnormal, and nearbyint rounds in the current rounding mode: 1e-7 gives about
    // 1.68, stored as 2.
    if (abs < 0x38800000) {
        // Subnormal or zero half.
        const float magnitude = std::fabs(value);
        return sign | static_cast<std::uint16_t>(std::nearbyint(magnitude * 16777216.0f));
    }
    // Adding 0x0fff plus the lowest kept bit and then dropping 13 bits rounds to nearest even, and
    // a carry moves into the exponent. Subtracting 112 << 23 rebiases it: 1.0f = 0x3f800000 gives
    // 0x3c00.
    const std::uint32_t rounded = abs + 0x0fff + ((abs >> 13) & 1);
    return sign | static_cast<std::uint16_t>((rounded - ((127 - 15) << 23)) >> 13);
}

}  // namespace corvanta::whisper
