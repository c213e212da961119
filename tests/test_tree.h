#ifndef TARVINEX_TESTS_TEST_TREE_H_
#define TARVINEX_TESTS_TEST_TREE_H_

#include <cstdint>
#include <memory>

#include "filetree/file_tree.h"
#include "listing/list_format.h"
#include "platform/arena.h"

namespace tarvinex {

// A tree for one test: a budget of `figure` and an arena of its own, which
// frees the tree with it, and a pass state for each of the two passes, reading
// lines in `format`. The pass states are large, so they live on the heap.
struct TestTree : FileTree {
  explicit TestTree(uint64_t hash_seed = 1, int64_t figure = int64_t{1} << 40,
                    const ListFormat& list_format = kFirstFormat)
      : budget(std::make_unique<MemoryBudget>(figure)),
        arena(std::make_unique<Arena>(budget.get())),
        format(&list_format) {
    memory = {arena.get(), hash_seed};
    loading_pass->format = format;
    matching_pass->format = format;
  }

  std::unique_ptr<MemoryBudget> budget;
  std::unique_ptr<Arena> arena;
  const ListFormat* format;
  std::unique_ptr<ListPass> loading_pass = std::make_unique<ListPass>();
  std::unique_ptr<ListPass> matching_pass = std::make_unique<ListPass>();
  ListPass& loading = *loading_pass;
  ListPass& matching = *matching_pass;
};

// A tree whose lines are read in the long format.
struct LongTestTree : TestTree {
  explicit LongTestTree(uint64_t hash_seed = 1,
                        int64_t figure = int64_t{1} << 40)
      : TestTree(hash_seed, figure, kLongFormat) {}
};

// Reads `line` as `format` reads it; the reading views `line`.
inline LineReading ReadAs(const ListFormat& format, LongBytes line,
                          size_t readable) {
  LineReading reading;
  format.read_fields(line, readable, &reading);
  return reading;
}

// AddListLine and MatchListLine of a first-format line with the tree's own
// pass states.
inline void AddListLine(const ListLine& line, TestTree* tree) {
  AddListLine(ReadAs(*tree->format, LongBytes(line.chars, line.length),
                     ListLine::kCapacity),
              tree, &tree->loading);
}
inline bool MatchListLine(const ListLine& line, TestTree& tree) {
  return MatchListLine(ReadAs(*tree.format, LongBytes(line.chars, line.length),
                              ListLine::kCapacity),
                       &tree, &tree.matching);
}
inline void AddListLine(const ListLine& line, TestTree* tree, ListPass* pass) {
  AddListLine(ReadAs(*pass->format, LongBytes(line.chars, line.length),
                     ListLine::kCapacity),
              tree, pass);
}
inline bool MatchListLine(const ListLine& line, TestTree* tree,
                          ListPass* pass) {
  return MatchListLine(ReadAs(*pass->format, LongBytes(line.chars, line.length),
                              ListLine::kCapacity),
                       tree, pass);
}

// The same for a line of any format given as its bytes.
inline void AddListLine(LongBytes line, TestTree* tree, ListPass* pass) {
  AddListLine(ReadAs(*pass->format, line, line.size()), tree, pass);
}
inline bool MatchListLine(LongBytes line, TestTree* tree, ListPass* pass) {
  return MatchListLine(ReadAs(*pass->format, line, line.size()), tree, pass);
}

}  // namespace tarvinex

#endif  // TARVINEX_TESTS_TEST_TREE_H_
