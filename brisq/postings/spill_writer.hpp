#pragma once

#include <filesystem>
#include <vector>

#include "brisq/postings/segment_file.hpp"
#include "brisq/postings/spillable_index_table.hpp"
#include "platform/error.hpp"

namespace brisq {

// Writes the tables of a map taken out for a spill (one per shard, the shards in
// hash order) to a new segment file, emptying them, and returns where its merge
// ranges begin. On more than one thread the tables are sorted and encoded on
// `threads` threads, a bounded number ahead of the one being written, and written
// in order: the bytes are those of one thread. A table's memory goes as soon as it
// is encoded; a failed write stops the encoders.
platform::Result<SegmentRanges> write_spill_segment(const std::filesystem::path& path,
                                                    std::vector<PostingTable>& tables,
                                                    unsigned threads);

}  // namespace brisq
