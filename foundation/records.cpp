/*
 * Defines the Boost.Serialization functions of ProcessInfo, VlTime and ProcessInfoList and
 * instantiates them for the binary archives only. Each serializer first refuses, when loading, a
 * stored class version above 0, then writes or reads its fields in declaration order, so that
 * order is the byte layout.
 */
#include "foundation/records.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

namespace {

// Saving ignores the version; loading throws unsupported_class_version for any stored version
// above 0, so bytes of a later layout are not misread.
template <class Archive>
void RefuseNewerVersion(const unsigned int version) {
    if constexpr (Archive::is_loading::value) {
        if (version > 0) {
            throw boost::archive::archive_exception(
                boost::archive::archive_exception::unsupported_class_version);
        }
    }
}

}  // namespace

template <class Archive>
void ProcessInfo::serialize(Archive& archive, const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    archive& first;
    archive& second;
    archive& third;
}

template <class Archive>
void VlTime::serialize(Archive& archive, const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    archive& year;
    archive& month;
    archive& dayOfWeek;
    archive& day;
    archive& hour;
    archive& minute;
    archive& second;
    archive& milliseconds;
}

namespace boost {
namespace serialization {

template <class Archive>
void serialize(Archive& archive, ProcessInfoList& list, const unsigned int version) {
    RefuseNewerVersion<Archive>(version);
    // split_free dispatches to the vector save or load functions of
    // <boost/serialization/vector.hpp>.
    split_free(archive, list, version);
}

// Explicit instantiations: only these two archive types link.
template void serialize(archive::binary_oarchive&, ProcessInfoList&, const unsigned int);
template void serialize(archive::binary_iarchive&, ProcessInfoList&, const unsigned int);

}  // namespace serialization
}  // namespace boost

template void ProcessInfo::serialize(boost::archive::binary_oarchive&, const unsigned int);
template void ProcessInfo::serialize(boost::archive::binary_iarchive&, const unsigned int);
template void VlTime::serialize(boost::archive::binary_oarchive&, const unsigned int);
template void VlTime::serialize(boost::archive::binary_iarchive&, const unsigned int);
