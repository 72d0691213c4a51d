#include "foundation/errorserial.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <limits>
#include <sstream>
#include <string>

// The error type's fields are public, so its serializers sit outside the class. Each type
// writes its fields in declaration order; lists and the map go through the archive's own
// container support (count, item version, items). Every type carries class version 0, and
// reading refuses a stored class version above that, for the containers too (the overloads
// below are more specialised than the archive library's own and hand on to it).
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

}  // namespace

template <class Archive>
void serialize(Archive& archive, VorlaneError::Location& location, const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    archive& location.file;
    archive& location.line;
}

template <class Archive>
void serialize(Archive& archive, VorlaneError::AddInfo& info, const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    archive& info.name;
    archive& info.value;
}

template <class Archive>
void serialize(Archive& archive, std::vector<VorlaneError::Location>& list,
               const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    split_free(archive, list, version);
}

template <class Archive>
void serialize(Archive& archive, std::vector<VorlaneError::AddInfo>& list,
               const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    split_free(archive, list, version);
}

template <class Archive>
void serialize(Archive& archive, std::map<std::wstring, std::wstring>& values,
               const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    split_free(archive, values, version);
}

template <class Archive>
void serialize(Archive& archive, std::pair<const std::wstring, std::wstring>& value,
               const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    archive& const_cast<std::wstring&>(value.first);
    archive& value.second;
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
    std::string copy;
    if (bytes.Size() > 0) {
        copy.assign(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    }
    std::istringstream stream(copy, std::ios::in | std::ios::binary);
    boost::archive::binary_iarchive archive(stream);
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
