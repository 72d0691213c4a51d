#include "foundation/errorserial.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <cstring>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>

// The error type's fields are public, so its serializers sit outside the class. Each type
// writes its fields in declaration order; lists and the map go through the archive's own
// container support (count, item version, items). Every type carries class version 0, and
// reading refuses a stored class version above that, for the containers too (the overloads
// below are more specialised than the archive library's own and hand on to it).
namespace {

// The bytes not yet read, kept with the archive (LoadExceptionFromBytes sets it).
struct RemainingSource {
    const std::streambuf* buffer = nullptr;
};
char remainingSourceKey;

}  // namespace

namespace boost {
namespace serialization {

namespace {

template <class Archive>
void RefuseNewerVersion(const unsigned int version) {
    if constexpr (Archive::is_loading::value) {
        if (version > 0) {
            throw archive::archive_exception(archive::archive_exception::unsupported_class_version);
        }
    }
}

// Reading trusts no count or length in the bytes: each is compared with the bytes that remain
// before anything is allocated for it, so a few damaged bytes cannot ask for gigabytes or for
// millions of elements. The archive's own readers of strings and containers would size their
// result from the bytes first, so the loading side below reads the same layout itself.

template <class Archive>
RemainingSource& SourceOf(Archive& archive) {
    return archive.template get_helper<RemainingSource>(&remainingSourceKey);
}

template <class Archive>
uint64_t Remaining(Archive& archive) {
    const std::streambuf* buffer = SourceOf(archive).buffer;
    if (buffer == nullptr) return 0;
    const std::streamsize left = const_cast<std::streambuf*>(buffer)->in_avail();
    return left > 0 ? static_cast<uint64_t>(left) : 0;
}

[[noreturn]] void ThrowEndsEarly() {
    throw archive::archive_exception(archive::archive_exception::input_stream_error);
}

// The fewest bytes an element can take: a wide string is at least its length field.
constexpr uint64_t kLengthBytes = sizeof(std::size_t);
constexpr uint64_t kLocationMinBytes = kLengthBytes + sizeof(int32_t);
constexpr uint64_t kPairMinBytes = 2 * kLengthBytes;

// A wide string as the archive writes it: its length in characters (size_t), then the
// characters (wchar_t each).
template <class Archive>
void Wide(Archive& archive, std::wstring& text) {
    if constexpr (Archive::is_saving::value) {
        archive& text;
    } else {
        std::size_t length = 0;
        archive >> length;
        if (length > Remaining(archive) / sizeof(wchar_t)) ThrowEndsEarly();
        text.resize(length);
        if (length > 0) archive.load_binary(text.data(), length * sizeof(wchar_t));
    }
}

// The head of a list or map as the archive's container support writes it: the count, then
// the item version (archives of version 3 and older have none). The count is refused when
// the remaining bytes cannot hold that many elements.
template <class Archive>
std::size_t LoadCount(Archive& archive, uint64_t minElementBytes) {
    collection_size_type count;
    archive >> count;
    item_version_type itemVersion(0);
    if (library_version_type(3) < archive.get_library_version()) archive >> itemVersion;
    if (static_cast<uint64_t>(count) > Remaining(archive) / minElementBytes) ThrowEndsEarly();
    return count;
}

// Fills a list element by element; the list is replaced once all have been read.
template <class Archive, class Element>
void LoadList(Archive& archive, std::vector<Element>& list, uint64_t minElementBytes,
              const Element& blank) {
    std::size_t count = LoadCount(archive, minElementBytes);
    std::vector<Element> loaded;
    loaded.reserve(count);
    while (count-- > 0) {
        Element element = blank;
        archive >> element;
        loaded.push_back(std::move(element));
    }
    list.swap(loaded);
}

}  // namespace

template <class Archive>
void serialize(Archive& archive, VorlaneError::Location& location, const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    Wide(archive, location.file);
    archive& location.line;
}

template <class Archive>
void serialize(Archive& archive, VorlaneError::AddInfo& info, const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    Wide(archive, info.name);
    Wide(archive, info.value);
}

template <class Archive>
void serialize(Archive& archive, std::vector<VorlaneError::Location>& list,
               const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    if constexpr (Archive::is_saving::value) {
        split_free(archive, list, version);
    } else {
        LoadList(archive, list, kLocationMinBytes, VorlaneError::Location(std::wstring(), 0));
    }
}

template <class Archive>
void serialize(Archive& archive, std::vector<VorlaneError::AddInfo>& list,
               const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    if constexpr (Archive::is_saving::value) {
        split_free(archive, list, version);
    } else {
        LoadList(archive, list, kPairMinBytes, VorlaneError::AddInfo());
    }
}

// A repeated name keeps its first value.
template <class Archive>
void serialize(Archive& archive, std::map<std::wstring, std::wstring>& values,
               const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    if constexpr (Archive::is_saving::value) {
        split_free(archive, values, version);
    } else {
        values.clear();
        std::size_t count = LoadCount(archive, kPairMinBytes);
        while (count-- > 0) {
            std::pair<const std::wstring, std::wstring> value;
            archive >> value;
            values.emplace(value.first, std::move(value.second));
        }
    }
}

template <class Archive>
void serialize(Archive& archive, std::pair<const std::wstring, std::wstring>& value,
               const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    Wide(archive, const_cast<std::wstring&>(value.first));
    Wide(archive, value.second);
}

template <class Archive>
void serialize(Archive& archive, VorlaneException& error, const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    archive& error.kind;
    archive& error.code;
    archive& error.systemError;
    archive& error.locations;
    archive& error.addInfos;
    archive& error.values;
}

}  // namespace serialization
}  // namespace boost

namespace {

// The bytes to read, in place: the stream reads them without a copy and can say how many are
// left.
class ByteSource : public std::streambuf {
public:
    explicit ByteSource(const BinaryData& bytes) {
        char* begin = bytes.Size() > 0
                          ? const_cast<char*>(reinterpret_cast<const char*>(bytes.Data()))
                          : nullptr;
        setg(begin, begin, begin == nullptr ? nullptr : begin + bytes.Size());
    }
};

VorlaneException TransportError() {
    return VorlaneException(VorlaneKindError, VorlaneCode::Transport, 0);
}

}  // namespace

void SaveExceptionToBytes(const VorlaneException& error, BinaryData& out) {
    std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
    {
        boost::archive::binary_oarchive archive(stream);
        archive << error;
    }
    const std::string bytes = stream.str();
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) throw TransportError();
    out.Assign(reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<uint32_t>(bytes.size()));
}

void SaveExceptionForRethrow(const VorlaneException& error, BinaryData& out) {
    try {
        SaveExceptionToBytes(error, out);
    } catch (...) {
        throw TransportError();
    }
}

void LoadExceptionFromBytes(const BinaryData& bytes, VorlaneException& target) {
    ByteSource source(bytes);
    // The archive reads its signature as a string sized by the bytes: a length other than the
    // signature's is refused here, as the archive would refuse the signature it then reads.
    const size_t signatureLength = std::strlen(boost::archive::BOOST_ARCHIVE_SIGNATURE());
    std::size_t storedLength = 0;
    if (bytes.Size() < sizeof(storedLength)) {
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::input_stream_error);
    }
    std::memcpy(&storedLength, bytes.Data(), sizeof(storedLength));
    if (storedLength != signatureLength) {
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::invalid_signature);
    }
    std::istream stream(&source);
    boost::archive::binary_iarchive archive(stream);
    archive.get_helper<RemainingSource>(&remainingSourceKey).buffer = &source;
    archive >> target;
}

void RethrowSerializedException(const BinaryData& bytes, VorlaneException& target) {
    try {
        LoadExceptionFromBytes(bytes, target);
    } catch (...) {
        throw TransportError();
    }
}

namespace VorlaneLib {

BinaryData SerializeException(const VorlaneException& error) {
    BinaryData out;
    SaveExceptionForRethrow(error, out);
    return out;
}

VorlaneException DeserializeException(const BinaryData& bytes) {
    VorlaneException error(VorlaneKindError, 0, 0);
    RethrowSerializedException(bytes, error);
    return error;
}

int32_t RunCapturingError(const std::function<void()>& work, BinaryData& errorBuffer) noexcept {
    // An error left from an earlier run must not be taken for this run's.
    errorBuffer.Clear();
    try {
        work();
        return 0;
    } catch (const VorlaneException& error) {
        try {
            SaveExceptionForRethrow(error, errorBuffer);
        } catch (...) {
            errorBuffer.Clear();
        }
    } catch (...) {
        // Not the library's own error: it travels as a transport failure rather than ending
        // the process on the worker thread.
        try {
            SaveExceptionForRethrow(TransportError(), errorBuffer);
        } catch (...) {
            errorBuffer.Clear();
        }
    }
    return -1;
}

void ThrowCapturedError(const BinaryData& errorBuffer) {
    VorlaneException error(VorlaneKindError, 0, 0);
    RethrowSerializedException(errorBuffer, error);
    throw error;
}

}  // namespace VorlaneLib
