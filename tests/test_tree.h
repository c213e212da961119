#ifndef TARVINEX_TESTS_TEST_TREE_H_
#define TARVINEX_TESTS_TEST_TREE_H_

#include <cstdint>
#include <memory>

#include "filetree/file_tree.h"
#include "platform/arena.h"

namespace tarvinex {

// A tree for one test: an arena of its own, which frees the tree with it,
// and a pass state for each of the two passes.
struct TestTree : FileTree {
  explicit TestTree(uint64_t hash_seed = 1, int64_t figure = int64_t{1} << 40)
      : arena(std::make_unique<Arena>(figure)) {
    memory = {arena.get(), hash_seed};
  }

  std::unique_ptr<Arena> arena;
  ListPass loading;
  ListPass matching;
};

// AddListLine and MatchListLine with the tree's own pass states.
inline void AddListLine(const ListLine& line, TestTree* tree) {
  AddListLine(line, tree, &tree->loading);
}
inline bool MatchListLine(const ListLine& line, TestTree& tree) {
  return MatchListLine(line, &tree, &tree.matching);
}

// The same for a tree of the long format. Its pass states and the report
// walk's state are large, so they live on the heap.
struct LongTestTree : LongFileTree {
  explicit LongTestTree(uint64_t hash_seed = 1,
                        int64_t figure = int64_t{1} << 40)
      : arena(std::make_unique<Arena>(figure)) {
    memory = {arena.get(), hash_seed};
  }

  std::unique_ptr<Arena> arena;
  std::unique_ptr<LongListPass> loading = std::make_unique<LongListPass>();
  std::unique_ptr<LongListPass> matching = std::make_unique<LongListPass>();
};

}  // namespace tarvinex

#endif  // TARVINEX_TESTS_TEST_TREE_H_
