// Reader of the weights file of a converted Whisper model folder ("model.bin"):
// a format version, the layout name and revision, then named tensors (shape,
// element type, raw bytes) and aliases that give one tensor a second name.
// Every count and size is checked against the bytes the file really has before
// anything is allocated, so a truncated or damaged file fails with a message
// instead of a crash or an absurd allocation. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::whisper {

// A model folder or file that cannot be used; the text names the file and the cause.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Element types as the file numbers them.
enum class DataType : std::uint8_t { Float32 = 0, Int8 = 1, Int16 = 2, Int32 = 3, Float16 = 4, BFloat16 = 5 };

std::size_t data_type_size(DataType type);
std::string_view data_type_name(DataType type);

struct Tensor {
    std::vector<std::size_t> shape;
    DataType type = DataType::Float32;
    std::vector<std::uint8_t> bytes;  // empty until fetched when `deferred`
    bool deferred = false;            // the bytes are still in the file, at `offset`
    std::uint64_t offset = 0;

    std::size_t elements() const;
    // Dimension i, or 1 past the rank (so a scalar has rows() == 1).
    std::size_t dim(std::size_t i) const { return i < shape.size() ? shape[i] : 1; }
};

// Reads deferred tensors' bytes from the file they were listed in.
class TensorSource {
public:
    virtual ~TensorSource() = default;
    virtual void read_at(std::uint64_t offset, void* out, std::size_t count) const = 0;
};

struct ModelFile {
    std::uint32_t version = 0;
    std::string spec_name;
    std::uint32_t spec_revision = 0;
    std::map<std::string, Tensor, std::less<>> tensors;
    std::map<std::string, std::string, std::less<>> aliases;
    std::shared_ptr<const TensorSource> source;  // for deferred tensors

    // The tensor of a name or alias, or nullptr.
    const Tensor* find(std::string_view name) const;
    Tensor* find(std::string_view name);
    // The same with its bytes read in (a deferred tensor is read now), or
    // nullptr. Throws ModelError when the file no longer holds them.
    Tensor* fetch(std::string_view name);
    // Bytes [first, first + count) of a tensor's data, read from the file
    // when it is deferred. Throws ModelError.
    void read_bytes(const Tensor& tensor, std::size_t first, std::size_t count, void* out) const;
    // Elements [first, first + count) as float32, unscaled; a deferred tensor
    // is read piece by piece. Throws ModelError.
    void values(const Tensor& tensor, std::size_t first, std::size_t count, float* out) const;
};

inline constexpr std::uint32_t MIN_MODEL_FILE_VERSION = 4;
inline constexpr std::uint32_t MAX_MODEL_FILE_VERSION = 6;
inline constexpr std::string_view WHISPER_SPEC_NAME = "WhisperSpec";

// Reads and checks the whole file. Throws ModelError.
ModelFile read_model_file(const std::filesystem::path& path);
// Reads and checks the file's header and tensor list, leaving every tensor's
// bytes in the file until it is fetched (the file stays open as long as the
// ModelFile or a copy of its source lives): a model is converted tensor by
// tensor without ever holding the whole file. Throws ModelError.
ModelFile open_model_file(const std::filesystem::path& path);
// The bytes of one file of a model folder, at most `limit` of them; only a
// regular file is read (a named pipe or a device is refused without waiting).
// Throws ModelError naming `what` ("model file", "vocabulary file", ...).
std::string read_model_part(const std::filesystem::path& path, const std::string& what,
                            std::uintmax_t limit = std::numeric_limits<std::uintmax_t>::max());
// The same from bytes in memory; `label` names the source in messages.
ModelFile parse_model_file(std::string_view bytes, const std::string& label);

// The tensor's values as float32. Int8 / int16 / int32 values are multiplied by
// 1 / their scale: one value per row (first dimension) or a single value.
std::vector<float> tensor_to_float(const Tensor& tensor, const Tensor* scale = nullptr);
// A scalar integer tensor (a head count, a flag).
long long tensor_to_integer(const Tensor& tensor);

// Serialises tensors and aliases in the file's layout (used by tests and the
// benchmark to write models of their own).
std::string serialize_model_file(const ModelFile& model);

// float16 <-> float32 (IEEE half, round to nearest even on the way down).
float half_to_float(std::uint16_t half);
std::uint16_t float_to_half(float value);

}  // namespace corvanta::whisper
