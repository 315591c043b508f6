#include "brisq/indexing/index_builder.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "brisq/indexing/index_builder_text.hpp"
#include "brisq/ngrams/sort_unique.hpp"
#include "brisq/ordered_parts.hpp"
#include "platform/system_info.hpp"
#include "platform/utf8.hpp"

namespace brisq {
namespace {

// The document path of an entry: below the prefix when there is one.
void document_path(const std::optional<std::string>& prefix, std::string_view entry_path,
                   std::string& out) {
  if (!prefix) {
    out.assign(entry_path);
    return;
  }
  out.assign(*prefix);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(entry_path);
}

// Walks the tree of `object_id` breadth-first and hands every non-tree entry to `send`.
// Ends early, without error, when `send` answers false (the workers cancelled).
platform::Status walk_tree(const git::Repository& repository, const CommitId& object_id,
                           const std::function<bool(FileEntry)>& send) {
  auto handle = TRY(repository.handle());
  auto root = TRY(handle.peel_to_tree(object_id));

  std::deque<std::pair<git::ObjectId, std::string>> pending;  // sub-trees not yet listed
  pending.emplace_back(root, std::string());
  std::string path;
  while (!pending.empty()) {
    auto [tree_id, tree_path] = std::move(pending.front());
    pending.pop_front();
    auto tree = TRY(handle.read_tree(tree_id));
    git::TreeEntries entries(tree.data());
    while (true) {
      auto entry = TRY(entries.next());
      if (!entry) break;
      path = tree_path;
      if (!entry->name.empty()) {
        if (!path.empty()) path += '/';
        path += entry->name;
      }
      if (git::is_tree_mode(entry->mode)) {
        pending.emplace_back(entry->id, path);
      } else if (!send(FileEntry{entry->id, path})) {
        return {};
      }
    }
  }
  return {};
}

// What one worker holds for itself, reused from file to file.
struct WorkerState {
  explicit WorkerState(git::Handle repository) : handle{std::move(repository)} {}

  git::Handle handle;
  std::string path;
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> scratch;
  LanguageQueryCache definitions;  // used only when the build collects definitions
};

// Indexes one entry; an error only when the builder failed.
platform::Status index_entry(WorkerState& state, const FileEntry& entry,
                             const std::optional<std::string>& prefix, const Filter& filter,
                             std::atomic<uint64_t>& accepted_file_count, IndexBuilder& builder) {
  if (!platform::is_utf8(entry.path)) return {};
  document_path(prefix, entry.path, state.path);
  if (!filter.accept(state.path)) return {};
  accepted_file_count.fetch_add(1, std::memory_order_relaxed);

  // The header gives the size without inflating the content.
  auto header = state.handle.header(entry.object_id);
  if (!header || header->size > git::kMaxBlobSize) return {};
  auto blob = state.handle.read_blob(entry.object_id, git::kMaxBlobSize);
  if (!blob || !*blob) return {};
  std::string_view content = (*blob)->data();
  if (!platform::is_utf8(content) || !platform::is_utf8(state.path)) return {};

  state.hashes.clear();
  LineTotals totals = hash_lines_bounded(content, builder.algorithm(), state.hashes, state.scratch);
  if (!worth_indexing(totals, state.hashes)) return {};

  auto doc_id = TRY(builder.register_document(state.path));
  sort_unique(state.hashes, state.scratch);
  TRY(builder.insert_postings(doc_id, state.hashes));
  TRY(builder.spill_to_segment());
  builder.add_definitions(state.definitions, state.path, content, doc_id);
  return {};
}

// A rare large file grows the hash lists to tens of megabytes; keeping that for the
// rest of the build, in every worker that met one, would cost more than the map.
void trim_buffers(WorkerState& state) {
  constexpr size_t kKeptHashCapacity = size_t{1} << 18;
  // A fresh vector, not `= {}`: assigning an empty list keeps the capacity.
  if (state.hashes.capacity() > kKeptHashCapacity) state.hashes = std::vector<uint32_t>();
  if (state.scratch.capacity() > kKeptHashCapacity) state.scratch = std::vector<uint32_t>();
}

// The collect path: the whole tree is walked into a list first, then the list is indexed
// by up to parallel_threads threads claiming runs of it. With one thread the files are
// indexed in walk order, so document ids follow the walk.
platform::Result<uint64_t> index_tree_collected(IndexBuilder& builder,
                                                const git::Repository& repository,
                                                const CommitId& object_id,
                                                const std::optional<std::string>& prefix,
                                                const Filter& filter, unsigned max_threads) {
  std::vector<FileEntry> items;
  TRY(walk_tree(repository, object_id, [&](FileEntry entry) {
    items.push_back(std::move(entry));
    return true;
  }));

  const size_t threads = std::min<size_t>(
      {max_threads, builder.parallel_threads(), std::max<size_t>(items.size(), 1)});
  // Runs of several items keep the shared position quiet; a few per thread balance the load.
  const size_t run = std::max<size_t>(items.size() / (threads * 16), 1);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> accepted_file_count{0};
  auto index_items = [&]() -> platform::Status {
    WorkerState state(TRY(repository.handle()));
    while (!stop) {
      size_t first = next.fetch_add(run);
      if (first >= items.size()) return {};
      for (size_t i = first; i < std::min(first + run, items.size()) && !stop; ++i) {
        FileEntry item = std::move(items[i]);
        auto indexed = index_entry(state, item, prefix, filter, accepted_file_count, builder);
        trim_buffers(state);
        // A failed spill left postings in no segment: the build must fail.
        TRY(std::move(indexed));
      }
    }
    return {};
  };
  // One part a thread, each claiming runs of items until none is left or one failed.
  TRY(run_on_threads(threads, static_cast<unsigned>(threads), [&](size_t) {
    platform::Status indexed = index_items();
    if (!indexed) stop = true;
    return indexed;
  }));
  return accepted_file_count.load();
}

}  // namespace

platform::Status index_worker(FileChannel& channel, const git::Repository& repository,
                              const std::optional<std::string>& prefix, const Filter& filter,
                              std::atomic<uint64_t>& accepted_file_count, IndexBuilder& builder) {
  auto handle = repository.handle();
  if (!handle) channel.cancel();
  WorkerState state(TRY(std::move(handle)));
  while (auto entry = channel.receive()) {
    auto indexed = index_entry(state, *entry, prefix, filter, accepted_file_count, builder);
    trim_buffers(state);
    if (!indexed) {
      // The build has failed: stop the walk and the other workers.
      channel.cancel();
      return indexed;
    }
  }
  return {};
}

platform::Result<uint64_t> index_tree(IndexBuilder& builder, const git::Repository& repository,
                                      const CommitId& object_id,
                                      const std::optional<std::string>& prefix,
                                      const Filter& filter, unsigned threads) {
  if (threads == 0) threads = platform::available_processors();
  if (builder.parallel_threads() != 0)
    return index_tree_collected(builder, repository, object_id, prefix, filter, threads);
  FileChannel channel;
  std::atomic<uint64_t> accepted_file_count{0};
  std::vector<platform::Status> outcomes(threads);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  std::optional<platform::Error> start_failure;
  for (unsigned i = 0; i < threads; ++i) {
    try {
      workers.emplace_back([&, i] {
        outcomes[i] =
            index_worker(channel, repository, prefix, filter, accepted_file_count, builder);
      });
    } catch (const std::system_error& error) {
      start_failure = platform::Error::os(error.code().value());
      channel.cancel();
      break;
    }
  }
  platform::Status walked =
      start_failure ? platform::Status{} : walk_tree(repository, object_id, [&](FileEntry entry) {
        return channel.send(std::move(entry));
      });
  channel.close();
  for (auto& worker : workers) worker.join();

  if (start_failure) return platform::fail(std::move(*start_failure));
  TRY(std::move(walked));
  for (auto& outcome : outcomes) TRY(std::move(outcome));
  return accepted_file_count.load();
}

}  // namespace brisq
