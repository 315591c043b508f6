/*
 * Tests the streaming index encodings. A posting record is a compression byte, a varint payload
 * length and a payload of varint differences between successive ids. The stream header has a
 * 16-byte narrow form and a 24-byte wide form, and the wide form is needed once postings or the
 * table's end no longer fit 32 bits. Each table entry pairs a hash with a 4- or 8-byte offset.
 */
#include "brisq/index_files/streaming_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisq/testing/posting_record.hpp"
#include "brisq/varint.hpp"

namespace brisq {
namespace {

// Builds the record by hand so the expected bytes do not depend on the record encoder.
std::vector<uint8_t> record_of(std::vector<uint32_t> ids) {
  std::vector<uint8_t> payload;
  encode_posting_payload(ids, payload);
  std::vector<uint8_t> record(1 + varint::kMaxBytes64);  // 0: no compression
  // varint::encode returns the position past its last byte, so the resize cuts the reserved length
  // bytes down to those used.
  record.resize(static_cast<size_t>(varint::encode(&record[1], payload.size()) - record.data()));
  record.insert(record.end(), payload.begin(), payload.end());
  return record;
}

TEST(PostingRecord, EncodesDifferencesAsVarints) {
  struct Case {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> long_payload{0x00, 0x80, 0x01};  // 128 one-byte differences
  long_payload.insert(long_payload.end(), 128, 0x01);
  std::vector<uint32_t> many(128);
  for (uint32_t i = 0; i < 128; ++i) many[i] = i + 1;
  // For {3, 5, 200} the differences are 3, 2 and 195, and 195 takes two varint bytes, C3 01, so
  // the payload is 4 bytes long.
  std::vector<Case> cases = {
      {{3, 5, 200}, {0x00, 0x04, 0x03, 0x02, 0xC3, 0x01}},
      {{0}, {0x00, 0x01, 0x00}},
      {{127}, {0x00, 0x01, 0x7F}},
      {{128}, {0x00, 0x02, 0x80, 0x01}},
      {{0xFFFFFFFF}, {0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {{7, 7}, {0x00, 0x02, 0x07, 0x00}},  // a repeat stays, as a difference of 0
      {many, long_payload},
  };
  for (const auto& c : cases) {
    auto record = record_of(c.ids);
    EXPECT_EQ(record, c.bytes) << "first id " << c.ids[0];
    uint64_t size = 0;
    // size reports how many bytes the decode consumed, which must be the whole record.
    auto decoded = testing::decode_posting_record(record, &size);
    ASSERT_TRUE(decoded) << decoded.error().full();
    EXPECT_EQ(*decoded, c.ids);
    EXPECT_EQ(size, record.size());
  }
}

TEST(PostingRecord, SizeLimitIsFourGigabytesLessOne) {
  // A payload of 0xFFFFFFFF - 6 bytes needs a 5-byte length: 1 + 5 + payload.
  EXPECT_EQ(posting_record_size(0xFFFFFFFFull - 6), kMaxRecordSize);
  EXPECT_EQ(posting_record_size(0xFFFFFFFFull - 5), kMaxRecordSize + 1);
}

TEST(PostingRecord, DecodingRejectsBrokenBytes) {
  std::vector<std::vector<uint8_t>> broken = {
      {},                                                // nothing
      {0x01, 0x01, 0x00},                                // unknown compression
      {0x00, 0x05, 0x01},                                // payload cut short
      {0x00, 0x01, 0x80},                                // difference cut short
      {0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},  // difference past u32
  };
  for (const auto& bytes : broken)
    EXPECT_FALSE(testing::decode_posting_record(bytes)) << bytes.size();
}

TEST(StreamHeader, WideFormStartsWhereNarrowOffsetsOverflow) {
  struct Case {
    uint64_t postings_size;
    uint64_t entries;
    bool wide;
  };
  // The narrow form switches to wide at 536,870,910 entries or at 2^32 bytes of postings,
  // whichever comes first.
  for (auto [size, entries, wide] : std::vector<Case>{{0, 0, false},
                                                      {100, 536'870'909, false},
                                                      {100, 536'870'910, true},
                                                      {0xFFFFFFFF, 1, false},
                                                      {0x100000000, 1, true}}) {
    EXPECT_EQ(needs_wide_header(size, entries), wide) << size << " " << entries;
  }
  // The last narrow count still fits: 16 + 8 × 536,870,909 is 0xFFFFFFF8.
  EXPECT_EQ(metadata_offset_for(false, 536'870'909), 0xFFFFFFF8u);
  // 16 header bytes plus 3 × 8 entry bytes.
  EXPECT_EQ(metadata_offset_for(false, 3), 40u);
  EXPECT_EQ(metadata_offset_for(true, 3), 24u + 36 + 4);  // odd wide count: 4 zero bytes
  // 24 + 2 × 12 = 48 is already 8-aligned, so no padding is added.
  EXPECT_EQ(metadata_offset_for(true, 2), 48u);
}

TEST(StreamHeader, EncodesBothFormsAndParsesThemBack) {
  std::string narrow = encode_stream_header({32, 2, false});
  // The narrow form is the magic, form 6, two entries and offset 32, which is 16 + 2 × 8.
  EXPECT_EQ(narrow, std::string("BRQ2\x06\0\0\0\x02\0\0\0\x20\0\0\0", 16));
  std::string wide = encode_stream_header({0x100000010, 1, true});
  EXPECT_EQ(wide, std::string("BRQ2\x07\0\0\0\x01\0\0\0\0\0\0\0\x10\0\0\0\x01\0\0\0", 24));
  for (const auto& bytes : {narrow, wide}) {
    auto header =
        parse_stream_header({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(header);
    EXPECT_EQ(header->wide, bytes.size() == 24);
  }
  // The 64-bit offset field parses back across the 32-bit boundary.
  EXPECT_EQ(
      parse_stream_header({reinterpret_cast<const uint8_t*>(wide.data()), 24})->metadata_offset,
      0x100000010u);
}

TEST(TableEntry, WideOffsetIsAnUnalignedU64) {
  std::string table;
  // With 12-byte wide entries, the second entry's offset starts at byte 16 and its first at byte
  // 4, so neither offset lies on an 8-byte boundary.
  append_table_entry(table, true, {0x10, 0x1'0000'0005});
  append_table_entry(table, true, {0x20, 7});
  ASSERT_EQ(table.size(), 24u);
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(table.data()), table.size());
  EXPECT_EQ(read_table_entry(bytes, true, 0).offset, 0x1'0000'0005u);
  EXPECT_EQ(read_table_entry(bytes, true, 1).hash, 0x20u);
  EXPECT_EQ(read_table_entry(bytes, true, 1).offset, 7u);
}

TEST(TableEntry, ConsecutiveRecordsGetTheOffsetsOfTheSizesBeforeThem) {
  std::vector<uint32_t> hashes = {3, 9, 0xFFFFFFFF};
  std::vector<uint32_t> sizes = {0xFFFFFFF0, 20, 1};
  // Fills with 'x' so any byte the encoder fails to write shows in the result.
  auto encode = [&](bool wide, size_t entries, uint64_t first_offset) {
    std::string out(entries * (wide ? 12 : 8), 'x');
    encode_table_entries(std::as_writable_bytes(std::span(out.data(), out.size())), wide,
                         std::span(hashes).first(entries), sizes, first_offset);
    return out;
  };
  // Narrow up to 4 GiB's reach, and wide from past it.
  EXPECT_EQ(encode(false, 2, 15),
            std::string("\x03\0\0\0\x0f\0\0\0\x09\0\0\0\xff\xff\xff\xff", 16));
  std::string expected;
  for (TableEntry entry : {TableEntry{3, 0x20}, {9, 0x1'0000'0010}, {0xFFFFFFFF, 0x1'0000'0024}})
    append_table_entry(expected, true, entry);
  // From 0x20: 0x20 + 0xFFFFFFF0 = 0x1_0000_0010, then + 20 = 0x1_0000_0024.
  EXPECT_EQ(encode(true, 3, 0x20), expected);
}

}  // namespace
}  // namespace brisq
