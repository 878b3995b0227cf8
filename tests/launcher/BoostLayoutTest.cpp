// The hand-built save-file bytes checked against boost 1.74 itself: its
// binary reader, told only what differs on a 32-bit program (4-byte string
// lengths and native sizes), takes the rest of the layout - class info,
// one-byte class versions, 4-byte collection counts and item versions, the
// byte vector's item version - from its own branches for library version 5.
#include <gtest/gtest.h>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive_impl.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iarchive.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/GameInfo.h"
#include "launcher/SaveArchive.h"
#include "tests/launcher/Golden.h"

namespace {

// What the original program serialised of a game: version 0, default
// implementation level and tracking.
struct Record {
  bool cleared = false;
  std::vector<unsigned char> data;
  template <class Archive>
  void serialize(Archive& ar, unsigned /*version*/) {
    ar& cleared;
    ar& data;
  }
};

class Win32Archive
    : public boost::archive::binary_iarchive_impl<Win32Archive, char, std::char_traits<char>> {
  using Impl = boost::archive::binary_iarchive_impl<Win32Archive, char, std::char_traits<char>>;
  using Primitive =
      boost::archive::basic_binary_iprimitive<Win32Archive, char, std::char_traits<char>>;

 public:
  explicit Win32Archive(std::streambuf& sb) : Impl(sb, boost::archive::no_header) {
    // Signature and library version as boost reads them.
    this->boost::archive::basic_binary_iarchive<Win32Archive>::init();
    unsigned char sizes[4];
    int32_t one = 0;
    this->load_binary(sizes, 4);
    this->load_binary(&one, 4);
    if (sizes[0] != 4 || sizes[1] != 4 || sizes[2] != 4 || sizes[3] != 8 || one != 1)
      throw boost::archive::archive_exception(
          boost::archive::archive_exception::incompatible_native_format);
  }

  using Primitive::load;
  // size_t of the 32-bit program.
  void load(std::string& s) {
    uint32_t size = 0;
    this->load_binary(&size, 4);
    s.resize(size);
    if (size) this->load_binary(s.data(), size);
  }
};

}  // namespace

BOOST_SERIALIZATION_REGISTER_ARCHIVE(Win32Archive)
BOOST_SERIALIZATION_USE_ARRAY_OPTIMIZATION(Win32Archive)

template class boost::archive::basic_binary_iprimitive<Win32Archive, char, std::char_traits<char>>;
template class boost::archive::basic_binary_iarchive<Win32Archive>;
template class boost::archive::binary_iarchive_impl<Win32Archive, char, std::char_traits<char>>;
template class boost::archive::detail::archive_serializer_map<Win32Archive>;

namespace {

using golden::Entry;

// Reads `archive` with boost; false when boost refuses it or leaves bytes.
bool BoostReads(const std::string& archive, std::vector<Entry>& out, std::string& error) {
  std::stringbuf sb(archive, std::ios::in);
  std::map<std::string, Record> map;
  try {
    Win32Archive ar(sb);
    ar >> map;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (sb.in_avail() != 0) {
    error = std::to_string(sb.in_avail()) + " bytes left over";
    return false;
  }
  out.clear();
  for (const auto& [key, record] : map) out.push_back({key, record.cleared, record.data});
  return true;
}

const std::vector<std::vector<Entry>> kMaps = {
    {},
    {{"shooter", false, {}}},
    {{"blocks", true, {1, 2, 3, 0xff}}},
    {{"Bravo", true, {}}, {"alpha", false, {0x0a}}, {"alphabet", true, {0, 0x0d, 0x1a}}},
    // Byte order: a Shift-JIS lead byte sorts after ASCII.
    {{"", false, {7}}, {"z", true, std::vector<uint8_t>(26, 0x0a)}, {"\x83\x5c", true, {}}},
};

TEST(BoostLayoutTest, BoostReadsTheHandBuiltBytes) {
  for (size_t i = 0; i < kMaps.size(); ++i) {
    std::vector<Entry> read;
    std::string error;
    ASSERT_TRUE(BoostReads(golden::Archive(kMaps[i]), read, error)) << "map " << i << ": " << error;
    EXPECT_EQ(read, kMaps[i]) << "map " << i;
  }
}

TEST(BoostLayoutTest, BoostReadsWhatTheEncoderWrites) {
  for (size_t i = 0; i < kMaps.size(); ++i) {
    game::InfoMap map;
    for (const Entry& e : kMaps[i]) map[e.name] = {false, e.name, "", "", "", 0, e.cleared, e.data};
    std::vector<Entry> read;
    std::string error;
    ASSERT_TRUE(BoostReads(game::EncodeInfos(map), read, error)) << "map " << i << ": " << error;
    EXPECT_EQ(read, kMaps[i]) << "map " << i;
  }
}

TEST(BoostLayoutTest, BoostAndTheDecoderRefuseTheSameDamage) {
  const std::string one = golden::Archive({{"g", true, {1, 2}}});
  const size_t map = golden::kHeader.size();
  const size_t record = map + 2 + 8 + 2 + 5;
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"signature", 4, "S"},
      {"library version 6", 26, "\x06"},
      {"long of 8 bytes", 28, "\x08"},
      {"byte count past the end", record + 3, golden::U32(3)},
  };
  for (const Case& c : cases) {
    std::string damaged = one;
    damaged.replace(c.at, c.bytes.size(), c.bytes);
    std::vector<Entry> read;
    std::string error;
    game::InfoMap decoded;
    EXPECT_FALSE(BoostReads(damaged, read, error)) << c.what;
    EXPECT_FALSE(game::DecodeInfos(damaged, decoded, error)) << c.what;
  }
}

TEST(BoostLayoutTest, ClassVersionsAreReadAndIgnoredLikeBoostDoes) {
  // boost 1.74 no longer refuses a class version above the program's own;
  // none of these classes looks at its version.
  const std::vector<Entry> entries = {{"a", true, {1}}, {"b", false, {}}};
  const std::string archive = golden::Archive(entries);
  const size_t map = golden::kHeader.size();
  const size_t pair = map + 2 + 8;
  const size_t record = pair + 2 + 5;
  for (size_t at : {map + 1, pair + 1, record + 1}) {
    std::string changed = archive;
    changed[at] = 3;
    std::vector<Entry> read;
    std::string error;
    ASSERT_TRUE(BoostReads(changed, read, error)) << at << ": " << error;
    EXPECT_EQ(read, entries) << at;
    game::InfoMap decoded;
    ASSERT_TRUE(game::DecodeInfos(changed, decoded, error)) << at << ": " << error;
    EXPECT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded.at("a").data, std::vector<uint8_t>{1});
  }
}

}  // namespace
