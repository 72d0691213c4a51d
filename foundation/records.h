// Two small records that can be written to and read from a Boost.Serialization binary archive:
// a process description of three texts and a date-time of eight 16-bit numbers. Their
// serializers are compiled for boost::archive::binary_oarchive and binary_iarchive; a list of
// records is written with <boost/serialization/vector.hpp> included. Reading fails with the
// archive library's own error when the bytes end early or a stored class version is above 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProcessInfo {
    std::string first;
    std::string second;
    std::string third;

    // Writes or reads the three texts in order.
    template <class Archive>
    void serialize(Archive& archive, const unsigned int version);
};

using ProcessInfoList = std::vector<ProcessInfo>;

namespace boost {
namespace serialization {
// The list's own serializer: the archive's list support, refusing a stored class version
// above 0 like the records do. Chosen over the generic one of <boost/serialization/vector.hpp>.
template <class Archive>
void serialize(Archive& archive, ProcessInfoList& list, const unsigned int version);
}  // namespace serialization
}  // namespace boost

// A date-time in the order of the system's date-time record.
struct VlTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;

    // Writes or reads the eight numbers in order.
    template <class Archive>
    void serialize(Archive& archive, const unsigned int version);
};
