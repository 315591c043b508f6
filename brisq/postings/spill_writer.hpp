#pragma once

#include <string>
#include <vector>

#include "brisq/postings/segment_file.hpp"
#include "brisq/postings/spillable_index_table.hpp"
#include "platform/error.hpp"
#include "platform/held_dir.hpp"

namespace brisq {

// Writes the tables of a map taken out for a spill (one per shard, the shards in
// hash order) to a new segment file, emptying them, and returns where its merge
// ranges begin. One thread writes through the segment writer's buffer, a table at
// a time. More threads sort the tables at once, then, the size of every record
// being known, write the records at their places in the file, each thread its own
// stretch through a buffer of its own; the bytes are those of one thread. A
// table's memory goes as soon as it is written.
// The file is `name` in the spill directory `dir`, created or truncated.
platform::Result<SegmentRanges> write_spill_segment(const platform::HeldDir& dir,
                                                    const std::string& name,
                                                    std::vector<PostingTable>& tables,
                                                    unsigned threads);

}  // namespace brisq
