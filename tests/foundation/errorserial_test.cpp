// The serialised error: its byte layout on this platform (native sizes, the installed Boost's
// archive version), round trips, refused bytes, and carrying a worker thread's error.
#include "foundation/errorserial.h"

#include <gtest/gtest.h>

#include <boost/archive/basic_archive.hpp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>

#include "tests/support/allocation_hooks.h"

namespace {

// The layout rules restated with this platform's sizes: the archive writes lengths and counts
// as size_t and wide characters as wchar_t.
constexpr size_t SizeField = sizeof(std::size_t);
// With an 8-byte size_t this is 8 + 22 + 2 + 4 + 4 = 40 bytes.
constexpr size_t Header = SizeField + 22 + 2 + 4 + 4;    // signature, version, sizes, byte order
constexpr size_t ClassInfo = 1 + 4;                      // tracking byte, class version
constexpr size_t Numbers = 4 + 4 + 4;                    // kind, code, system error
// Every list and the map start with class information, an element count and a four-byte item
// version, even when they are empty.
constexpr size_t EmptyList = ClassInfo + SizeField + 4;  // class info, count, item version
// A wide text is its character count as a size_t followed by the characters. With a 4-byte
// wchar_t, WideText(1) is 12 bytes on x86-64, and an empty text is just the count.
constexpr size_t WideText(size_t characters) {
    return SizeField + characters * sizeof(wchar_t);
}

// The two locations and two details keep their order. The values map is stored sorted, so
// HTTP_STATUS_CODE comes before WININET_ERROR.
VorlaneException SampleError() {
    VorlaneException error(0, 0xE1010902, 12029);
    error.PushLocation(VorlaneError::Location(L"socket.cpp", 210));
    error.PushLocation(VorlaneError::Location(L"PelmoxActivate.cpp", 88));
    error.PushAddInfo(VorlaneError::AddInfo(L"HTTP: ", L"503"));
    // A non-ASCII character checks that wide characters are stored whole.
    error.PushAddInfo(VorlaneError::AddInfo(L"", L"https://example.test/path?x=\u00e9"));
    error.SetValue(L"WININET_ERROR", L"connection reset\n");
    error.SetValue(L"HTTP_STATUS_CODE", L"503");
    return error;
}

BinaryData Save(const VorlaneException& error) {
    BinaryData bytes;
    SaveExceptionToBytes(error, bytes);
    return bytes;
}

void ExpectSameFields(const VorlaneException& actual, const VorlaneException& expected) {
    EXPECT_EQ(actual.kind, expected.kind);
    EXPECT_EQ(actual.code, expected.code);
    EXPECT_EQ(actual.systemError, expected.systemError);
    ASSERT_EQ(actual.locations.size(), expected.locations.size());
    for (size_t i = 0; i < actual.locations.size(); ++i) {
        EXPECT_EQ(actual.locations[i].file, expected.locations[i].file);
        EXPECT_EQ(actual.locations[i].line, expected.locations[i].line);
    }
    ASSERT_EQ(actual.addInfos.size(), expected.addInfos.size());
    for (size_t i = 0; i < actual.addInfos.size(); ++i) {
        EXPECT_EQ(actual.addInfos[i].name, expected.addInfos[i].name);
        EXPECT_EQ(actual.addInfos[i].value, expected.addInfos[i].value);
    }
    // The maps are compared as a whole, so names, values and count must all match.
    EXPECT_EQ(actual.values, expected.values);
}

// The transport error carries nothing but its code, yet its text must still hold the code line.
void ExpectTransportError(const VorlaneException& error) {
    EXPECT_EQ(error.kind, 0);
    EXPECT_EQ(error.code, 0xE100FFFEu);
    EXPECT_EQ(error.systemError, 0);
    EXPECT_TRUE(error.locations.empty());
    EXPECT_TRUE(error.addInfos.empty());
    EXPECT_TRUE(error.values.empty());
    EXPECT_NE(std::string(error.what()).find("ErrorCode: 0xe100fffe, 0x00000000\n"),
              std::string::npos);
}

void ExpectRefused(const BinaryData& bytes) {
    VorlaneException target(0, 0, 0);
    try {
        RethrowSerializedException(bytes, target);
        // Reaching this point means the bytes loaded without a throw.
        ADD_FAILURE() << "bytes accepted";
    } catch (const VorlaneException& error) {
        ExpectTransportError(error);
    }
}

TEST(SerializedError, HeaderHoldsThisPlatformsSizesAndArchiveVersion) {
    BinaryData bytes = Save(VorlaneException(0, 0, 0));
    ASSERT_GE(bytes.Size(), Header);
    const uint8_t* data = bytes.Data();
    std::size_t signatureLength = 0;
    std::memcpy(&signatureLength, data, SizeField);
    EXPECT_EQ(signatureLength, 22u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + SizeField, 22),
              "serialization::archive");
    uint16_t version = 0;
    std::memcpy(&version, data + SizeField + 22, 2);
    // The version must match the Boost installed for this build, so the expected bytes can differ
    // between Boost releases.
    EXPECT_EQ(version, static_cast<uint16_t>(boost::archive::BOOST_ARCHIVE_VERSION()));
    const uint8_t* sizes = data + SizeField + 24;
    EXPECT_EQ(sizes[0], sizeof(int));
    EXPECT_EQ(sizes[1], sizeof(long));
    EXPECT_EQ(sizes[2], sizeof(float));
    EXPECT_EQ(sizes[3], sizeof(double));
    int32_t byteOrder = 0;
    std::memcpy(&byteOrder, sizes + 4, 4);
    // 1 is the only byte order value accepted; the damage test below shows that 2 is refused.
    EXPECT_EQ(byteOrder, 1);
}

TEST(SerializedError, ByteCountsFollowTheLayout) {
    struct Case {
        const char* label;
        VorlaneException error;
        size_t size;
    };
    VorlaneException oneLocation(0, 0, 0);
    oneLocation.PushLocation(VorlaneError::Location(L"a", 7));
    VorlaneException twoLocations = oneLocation;
    twoLocations.PushLocation(VorlaneError::Location(L"bcd", 9));
    VorlaneException oneInfo(0, 1, 2);
    oneInfo.PushAddInfo(VorlaneError::AddInfo(L"HTTP: ", L"404"));
    VorlaneException oneValue(2, 0xE100FFFA, 0);
    oneValue.SetValue(L"DEFLATE_ERROR", L"");

    // The sum is the error's own class information, the three numbers, then the empty location
    // list, detail list and value map.
    const size_t empty = Header + ClassInfo + Numbers + 3 * EmptyList;
    // For example, one location on x86-64 takes 108 + 5 + 12 + 4 = 129 bytes: the element's class
    // information, the one-character file and the four-byte line. The named value row is a
    // 13-character name with an empty value.
    const Case cases[] = {
        {"empty lists and map", VorlaneException(0, 0, 0), empty},
        // Class information of the element before the first one only.
        {"one location", oneLocation, empty + ClassInfo + WideText(1) + 4},
        {"two locations", twoLocations, empty + ClassInfo + WideText(1) + 4 + WideText(3) + 4},
        {"one detail", oneInfo, empty + ClassInfo + WideText(6) + WideText(3)},
        {"one named value", oneValue, empty + ClassInfo + WideText(13) + WideText(0)},
    };
    EXPECT_EQ(empty, 108u);  // x86-64: 40 + 5 + 12 + 3 * 17
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Save(c.error).Size(), c.size);
    }
}

TEST(SerializedError, RoundTripKeepsEveryFieldAndTheText) {
    // A cancel-kind error and a negative system error check that kind and sign survive.
    const VorlaneException cases[] = {VorlaneException(0, 0, 0), SampleError(),
                                      VorlaneException(2, 0xE100FFFA, 0),
                                      VorlaneException(0, 0xE100FFF1, -2147024891)};
    for (const VorlaneException& original : cases) {
        SCOPED_TRACE(original.code);
        BinaryData bytes;
        SaveExceptionForRethrow(original, bytes);
        VorlaneException loaded(0, 0, 0);
        // Given good bytes, RethrowSerializedException fills the target and returns; only refused
        // bytes make it throw.
        RethrowSerializedException(bytes, loaded);
        ExpectSameFields(loaded, original);
        const std::string expectedText = original.what();
        // The text is rebuilt from the loaded fields, so equal fields must give equal text.
        EXPECT_EQ(std::string(loaded.what()), expectedText);
        // The convenience pair gives the same.
        ExpectSameFields(VorlaneLib::DeserializeException(VorlaneLib::SerializeException(original)),
                         original);
    }
}

// A derived error type with a message table of its own.
class DerivedError : public VorlaneException {
public:
    using VorlaneException::VorlaneException;
    std::wstring MessageForCode(uint32_t) const override { return L"derived message\n"; }
};

TEST(SerializedError, DerivedErrorComesBackAsItsBasePart) {
    DerivedError derived(0, 0xE1050001, 5);
    derived.PushLocation(VorlaneError::Location(L"core.cpp", 12));
    const VorlaneException& base = derived;
    // Only the base part is serialised. The loaded object is a plain VorlaneException, and its
    // message comes from the base table rather than DerivedError's.
    VorlaneException loaded =
        VorlaneLib::DeserializeException(VorlaneLib::SerializeException(base));
    ExpectSameFields(loaded, derived);
    EXPECT_EQ(typeid(loaded), typeid(VorlaneException));
    EXPECT_EQ(loaded.GetFullMessage(false, false).find(L"derived message"), std::wstring::npos);
}

TEST(SerializedError, LoadingReplacesWhatTheTargetHeld) {
    VorlaneException target = SampleError();
    target.PushLocation(VorlaneError::Location(L"extra.cpp", 1));
    target.SetValue(L"ZZZ", L"old");
    const VorlaneException sources[] = {VorlaneException(0, 0, 0), SampleError()};
    for (const VorlaneException& source : sources) {
        // Each copy of the target first holds an extra location and value, which shows that
        // loading clears them instead of appending.
        VorlaneException into = target;
        LoadExceptionFromBytes(Save(source), into);
        ExpectSameFields(into, source);
    }
}

TEST(SerializedError, RepeatedNameKeepsTheFirstValue) {
    VorlaneException error(0, 0, 0);
    error.SetValue(L"A", L"first");
    error.SetValue(L"B", L"second");
    BinaryData bytes = Save(error);
    // Rename the stored "B" to "A": the map's last name is 4 bytes of one character.
    std::string raw = bytes.ToString();
    // The value "second" fills the last WideText(6), and the one-character name ends just before
    // it. Stepping back one more wchar_t lands on that character, and the ASSERT confirms its
    // first byte is 'B'.
    const size_t nameB = raw.size() - WideText(6) - sizeof(wchar_t);
    ASSERT_EQ(raw[nameB], 'B');
    raw[nameB] = 'A';
    VorlaneException loaded(0, 0, 0);
    // With two entries named "A", the map keeps the first one loaded and drops the duplicate.
    LoadExceptionFromBytes(BinaryData(raw), loaded);
    ASSERT_EQ(loaded.values.size(), 1u);
    EXPECT_EQ(loaded.GetValue(L"A"), L"first");
}

TEST(SerializedError, RefusedBytesBecomeTheTransportError) {
    const std::string good = Save(SampleError()).ToString();
    // Where the detail list and the map of the sample error begin.
    const size_t DetailList =
        Header + ClassInfo + Numbers + EmptyList + ClassInfo + WideText(10) + 4 + WideText(18) + 4;
    // Next comes the detail list with "HTTP: ", "503", an empty name and a 29-character value,
    // after which the map begins.
    const size_t ValueMap =
        DetailList + EmptyList + ClassInfo + WideText(6) + WideText(3) + WideText(0) + WideText(29);
    std::size_t count = 0;
    std::memcpy(&count, good.data() + DetailList + ClassInfo, SizeField);
    // Reading a count of 2 at both places confirms the offsets before they are used for damage.
    ASSERT_EQ(count, 2u);
    std::memcpy(&count, good.data() + ValueMap + ClassInfo, SizeField);
    ASSERT_EQ(count, 2u);
    // Empty bytes and every prefix from 1 byte to one short of the whole must be refused, so no
    // partially loaded error ever comes out.
    ExpectRefused(BinaryData());
    // Cut anywhere.
    for (size_t length = 1; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        ExpectRefused(BinaryData(good.substr(0, length)));
    }
    struct Damage {
        const char* label;
        size_t offset;
        char value;
    };
    // Class version damage lands one byte after a class information offset, past the tracking
    // byte. A version of 1 in any of these places is refused.
    const Damage damages[] = {
        {"signature", SizeField + 3, 'X'},
        {"newer archive version", SizeField + 22,
         static_cast<char>(boost::archive::BOOST_ARCHIVE_VERSION() + 1)},
        {"size of int", SizeField + 24, 8},
        {"size of long", SizeField + 25, 2},
        {"byte order", SizeField + 28, 2},
        {"class version of the error", Header + 1, 1},
        {"class version of the location list", Header + ClassInfo + Numbers + 1, 1},
        {"class version of a location", Header + ClassInfo + Numbers + EmptyList + 1, 1},
        {"class version of the detail list", DetailList + 1, 1},
        {"class version of a detail", DetailList + EmptyList + 1, 1},
        {"class version of the map", ValueMap + 1, 1},
        {"class version of a pair", ValueMap + EmptyList + 1, 1},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.label);
        std::string raw = good;
        raw[damage.offset] = damage.value;
        ExpectRefused(BinaryData(raw));
    }
}

TEST(SerializedError, WorkerCarriesAnyExceptionToTheCaller) {
    struct Case {
        const char* label;
        std::function<void()> work;
        int32_t exitCode;
        uint32_t code;
    };
    const Case cases[] = {
        {"ends normally", [] {}, 0, 0},
        {"library error", [] { throw SampleError(); }, -1, 0xE1010902},
        {"standard exception", [] { throw std::runtime_error("boom"); }, -1, 0xE100FFFE},
        {"allocation failure", [] { throw std::bad_alloc(); }, -1, 0xE100FFFE},
        {"not an exception class", [] { throw 42; }, -1, 0xE100FFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A buffer left over from an earlier request.
        BinaryData buffer = Save(VorlaneException(0, 0xE1010901, 0));
        int32_t exitCode = 1;
        // RunCapturingError runs the work on the worker thread. It writes any exception into the
        // buffer and returns -1, or returns 0 when the work ends normally.
        std::thread worker([&] { exitCode = VorlaneLib::RunCapturingError(c.work, buffer); });
        worker.join();
        EXPECT_EQ(exitCode, c.exitCode);
        if (c.exitCode == 0) {
            // A normal end must empty the leftover bytes; otherwise the caller would throw the old
            // error again.
            EXPECT_EQ(buffer.Size(), 0u);
            continue;
        }
        try {
            // ThrowCapturedError throws on the caller's thread. Library errors come back with all
            // their fields, and anything else comes back as the transport error.
            VorlaneLib::ThrowCapturedError(buffer);
        } catch (const VorlaneException& error) {
            EXPECT_EQ(error.code, c.code);
            if (c.code == 0xE1010902) {
                ExpectSameFields(error, SampleError());
            } else {
                ExpectTransportError(error);
            }
        }
    }
}

TEST(SerializedError, EmptyCaptureBufferThrowsTheTransportError) {
    try {
        VorlaneLib::ThrowCapturedError(BinaryData());
    } catch (const VorlaneException& error) {
        ExpectTransportError(error);
    }
}

// Counts and lengths in damaged bytes are checked against the bytes that remain before
// anything is allocated for them: a short input can neither ask for gigabytes nor for millions
// of elements.
TEST(SerializedError, CountsAndLengthsBeyondTheBytesAreRefusedWithoutAllocating) {
    VorlaneException filled(0, 1, 2);
    filled.PushLocation(VorlaneError::Location(L"a", 7));
    filled.PushAddInfo(VorlaneError::AddInfo(L"b", L"c"));
    filled.SetValue(L"d", L"e");
    const std::string empty = Save(VorlaneException(0, 0, 0)).ToString();
    const std::string full = Save(filled).ToString();
    // After the header, the error's class information and the numbers comes the location list's
    // class information, so the count follows it.
    const size_t locationCount = Header + ClassInfo + Numbers + ClassInfo;
    // The empty location list's count and item version are followed by the detail list's class
    // information.
    const size_t emptyDetailCount = locationCount + SizeField + 4 + ClassInfo;
    const size_t emptyMapCount = emptyDetailCount + SizeField + 4 + ClassInfo;
    const size_t locationFile = locationCount + SizeField + 4 + ClassInfo;
    // The file "a" and its line are followed by the detail list's class information.
    const size_t detailCount = locationFile + WideText(1) + 4 + ClassInfo;
    const size_t detailValue = detailCount + SizeField + 4 + ClassInfo + WideText(1);
    // Past the detail value "c" come the map's class information, its count and item version, and
    // a pair's class information, and then the name.
    const size_t mapName = detailValue + WideText(1) + ClassInfo + SizeField + 4 + ClassInfo;

    struct Case {
        const char* label;
        const std::string* bytes;
        size_t offset;     // where the number goes
        uint64_t number;   // written as size_t
        size_t keepBytes;  // 0: all
    };
    // The first row keeps only the length field, so eight bytes ask for 2^35 signature bytes. The
    // "one character longer" row divides the bytes left after the length field by the character
    // size and adds one.
    const Case cases[] = {
        {"eight bytes asking for a 32 GiB signature", &empty, 0, uint64_t{1} << 35, SizeField},
        {"a signature length of 2^63", &empty, 0, uint64_t{1} << 63, 0},
        {"a location count of 2^32 - 1", &empty, locationCount, 0xFFFFFFFFu, 0},
        {"a location count of 2^62", &empty, locationCount, uint64_t{1} << 62, 0},
        {"a location count one above what the bytes hold", &empty, locationCount, 1, 0},
        {"a detail count of a million", &empty, emptyDetailCount, 1000000, 0},
        {"a map count of 2^40", &empty, emptyMapCount, uint64_t{1} << 40, 0},
        {"a location file of 8 GiB characters", &full, locationFile, uint64_t{1} << 33, 0},
        {"a location file length of 2^62", &full, locationFile, uint64_t{1} << 62, 0},
        {"a location file one character longer than the bytes", &full, locationFile,
         (full.size() - locationFile - SizeField) / sizeof(wchar_t) + 1, 0},
        {"a detail count of 2^32", &full, detailCount, uint64_t{1} << 32, 0},
        {"a detail value of 2^31 characters", &full, detailValue, uint64_t{1} << 31, 0},
        {"a map name of 2^34 characters", &full, mapName, uint64_t{1} << 34, 0},
    };
    // The sample bytes hold what the offsets say.
    std::size_t stored = 0;
    std::memcpy(&stored, full.data() + locationFile, SizeField);
    ASSERT_EQ(stored, 1u);
    ASSERT_EQ(full[locationFile + SizeField], 'a');
    ASSERT_EQ(full[detailValue + SizeField], 'c');
    ASSERT_EQ(full[mapName + SizeField], 'd');
    std::memcpy(&stored, empty.data() + emptyMapCount, SizeField);
    ASSERT_EQ(stored, 0u);
    ASSERT_EQ(empty.size(), emptyMapCount + SizeField + 4);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string raw = *c.bytes;
        const std::size_t number = c.number;
        // The number overwrites the stored count or length in native size_t width.
        std::memcpy(raw.data() + c.offset, &number, SizeField);
        if (c.keepBytes > 0) raw.resize(c.keepBytes);
        const BinaryData bytes(raw);
        // The hooks record the largest single allocation only while watching is on. Watching is
        // switched off before the EXPECTs so that gtest's own allocations are not counted.
        shelftest::largestAllocation = 0;
        shelftest::watchingAllocations = true;
        VorlaneException target(0, 0, 0);
        bool refused = false;
        try {
            RethrowSerializedException(bytes, target);
        } catch (const VorlaneException& error) {
            refused = error.code == VorlaneCode::Transport;
        }
        shelftest::watchingAllocations = false;
        EXPECT_TRUE(refused);
        // 64 KiB is far below any size the damaged numbers ask for, so passing shows that no
        // buffer was sized from them.
        EXPECT_LT(shelftest::largestAllocation, size_t{64} * 1024);
    }
}

// The checks leave room for every honest error, however long its lists.
TEST(SerializedError, LongListsThatTheBytesHoldStillLoad) {
    VorlaneException error(0, 0xE1010903, 6);
    // An empty location takes only its count and line, SizeField + 4 bytes or 12 on x86-64. A
    // check that assumed a bigger minimum per element would refuse this error.
    for (int32_t i = 0; i < 5000; ++i) {
        error.PushLocation(VorlaneError::Location(i % 2 == 0 ? L"" : L"f.cpp", i));
        error.PushAddInfo(VorlaneError::AddInfo(L"", i % 3 == 0 ? L"" : L"v"));
        error.SetValue(std::to_wstring(i), L"");
    }
    VorlaneException loaded(0, 0, 0);
    LoadExceptionFromBytes(Save(error), loaded);
    ExpectSameFields(loaded, error);
}

}  // namespace
