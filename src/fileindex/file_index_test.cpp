/*
 * Exercises an in-memory index of file entries, a tree whose nodes hold one or two entries and,
 * above the leaves, two or three links. Tests insert entries through `IndexInsert`, compare the
 * resulting tree with an exact text shape or with a sorted model, mark entries through
 * `IndexLookup`, and read back the three report files that `WriteIndexReport` fills. The status in
 * an entry carries the result between the last two stages: an entry no lookup has matched goes to
 * the missing report, a matched one to the same or changed report. Lookups must therefore come
 * after the inserts and before the report.
 */
#include "fileindex/file_index.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "test_text.h"

namespace tarvinex {
namespace {

// ---------------------------------------------------------------------------
// Helpers.

// A report path of the first format: `text` cut to 80 characters, as the
// walk makes it.
ReportPath Path(const std::string& text) {
  ReportPath path;
  // Text of 81 characters gives length 80, and shorter text keeps its own length. Only that many
  // characters are copied, so `length` has to be read along with `chars`.
  path.length = static_cast<uint32_t>(text.size() < 80 ? text.size() : 80);
  std::memcpy(path.chars, text.data(), path.length);
  return path;
}

// The defaults matter to the lookup tests: an entry built from a name alone has size 0 and stamp
// 0, so `Entry("B")` agrees with a stored `Entry("B")`, while `Entry("B", 1)` differs in size.
FileEntry Entry(const std::string& name, int64_t size = 0,
                PackedStamp stamp = 0) {
  FileEntry entry;
  entry.name = Name(name);
  entry.size = size;
  entry.stamp = stamp;
  entry.status = EntryStatus::kUnmatched;
  return entry;
}

// A letter and a decimal number ("E12").
std::string Numbered(const char* letter, uint64_t number) {
  // A 64-bit number has at most 20 digits, which leaves room for a short prefix and the
  // terminator.
  char text[32];
  std::snprintf(text, sizeof(text), "%s%llu", letter,
                static_cast<unsigned long long>(number));
  return text;
}

// Each test cuts its indexes from an arena of its own.
class IndexTest : public ::testing::Test {
 protected:
  // Inserts into the index whose root is `*root`, as IndexInsert does.
  void Insert(IndexLink* root, FileEntry entry) {
    // The tests hold a bare root link, so a temporary `FileIndex` carries it into `IndexInsert`.
    // The root has to be copied back afterwards, because the first entry creates it and a split of
    // the root replaces it.
    FileIndex index;
    index.root = *root;
    IndexInsert(&index, entry, &arena_);
    *root = index.root;
  }

  // Inserts in the order given, which is what the shape tests vary. All entries get size 0 and
  // stamp 0, and an empty list gives a null root.
  IndexLink Build(const std::vector<std::string>& names) {
    IndexLink index = nullptr;
    for (const std::string& name : names) Insert(&index, Entry(name));
    return index;
  }

  // Declared before `arena_`, which takes its address: members are built in this order and
  // destroyed in reverse, so the budget outlives the arena. The limit of 2^40 bytes is far above
  // what a million nodes of 88 bytes are charged.
  MemoryBudget budget_{int64_t{1} << 40};
  Arena arena_{&budget_};
};

// The four fixtures add nothing to `IndexTest`; their names only group the tests, so that one
// group can be run by filter.
class FileIndexInsertTest : public IndexTest {};
class FileIndexLookupTest : public IndexTest {};
class FileIndexReportTest : public IndexTest {};
class FileIndexScaleTest : public IndexTest {};

// The entries of the node that `link` designates.
IndexLeaf* At(IndexLink link) { return LinkedEntries(link); }

// Link `which` (1 to 3) of the inner node that `link` designates.
IndexLink Child(IndexLink link, int which) {
  // The link must designate an inner node, since a leaf has no links to read. Callers check with
  // `IsLeafLink` or already know the shape.
  const IndexInner* inner = LinkedInner(link);
  return which == 1 ? inner->link1 : which == 2 ? inner->link2 : inner->link3;
}

// The exact shape of a tree: a leaf is "(names)", an inner node is
// "(names link1 link2 link3)" with "_" for a nil link.
std::string Shape(IndexLink node) {
  // Nodes are written depth first, entries before links. Inserting A, B and C gives "(B (A) (C)
  // _)": B in the root, two leaves, and a nil third link because the root holds one entry.
  if (node == nullptr) return "_";
  std::string text = "(" + Str(At(node)->slot1.name);
  // A name length of zero is what marks slot 2 as free; the other fields of a free slot mean
  // nothing.
  if (At(node)->slot2.name.length > 0) text += " " + Str(At(node)->slot2.name);
  if (!IsLeafLink(node)) {
    text += " " + Shape(Child(node, 1)) + " " + Shape(Child(node, 2)) + " " +
            Shape(Child(node, 3));
  }
  return text + ")";
}

// Appends pointers to the entries inside the nodes, not copies. They show marks set by later
// lookups, but a later insert may shift entries between slots and so change what they point at.
void InOrder(IndexLink node, std::vector<const FileEntry*>* out) {
  VisitIndexEntries(node,
                    [out](const FileEntry* entry) { out->push_back(entry); });
}

std::vector<std::string> Names(IndexLink root) {
  std::vector<const FileEntry*> entries;
  InOrder(root, &entries);
  std::vector<std::string> names;
  for (const FileEntry* entry : entries) names.push_back(Str(entry->name));
  return names;
}

// Checks the shape of every node below `node`: slot 1 always holds an
// entry and slot 2, when it holds one, a name above it; an inner node has
// links 1 and 2, and link 3 exactly when it holds two entries; the children
// of a node are all leaves or all inner nodes. Records the depth of every
// leaf and adds the entries held to `*entries`.
void CheckNodes(IndexLink node, int depth, std::vector<int>* leaf_depths,
                int* entries) {
  // The ASSERT macros return from the current function, which must be void, so results leave
  // through the pointers. A failure in a recursive call ends only that call; `CheckIndex` notices
  // it with `ASSERT_NO_FATAL_FAILURE`.
  ASSERT_NE(node, nullptr);
  const IndexLeaf* slots = At(node);
  // Holds for leaves and inner nodes alike, since both are reached through the same kind of link.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(slots) % 8, 0u);
  ASSERT_GT(slots->slot1.name.length, 0) << "slot 1 always holds an entry";
  bool two = slots->slot2.name.length > 0;
  *entries += two ? 2 : 1;
  if (two) {
    // Strictly below, so equal names within one node fail as well.
    ASSERT_LT(CompareNames(slots->slot1.name, slots->slot2.name), 0);
  }
  if (IsLeafLink(node)) {
    leaf_depths->push_back(depth);
    return;
  }
  // Reached for inner nodes only, because leaves have returned above. Reading links from a leaf
  // would run past its end.
  const IndexInner* inner = LinkedInner(node);
  ASSERT_NE(inner->link1, nullptr);
  ASSERT_NE(inner->link2, nullptr);
  if (two) {
    ASSERT_NE(inner->link3, nullptr);
  } else {
    ASSERT_EQ(inner->link3, nullptr);
  }
  // The children of a node are all leaves or all inner nodes.
  ASSERT_EQ(IsLeafLink(inner->link1), IsLeafLink(inner->link2));
  // With one entry `link3` is null and has no kind to compare.
  if (two) {
    ASSERT_EQ(IsLeafLink(inner->link1), IsLeafLink(inner->link3));
  }
  CheckNodes(inner->link1, depth + 1, leaf_depths, entries);
  CheckNodes(inner->link2, depth + 1, leaf_depths, entries);
  if (two) CheckNodes(inner->link3, depth + 1, leaf_depths, entries);
}

// Every shape invariant of a non-empty index.
void CheckIndex(IndexLink root) {
  // The root must not be null, or the first check in `CheckNodes` fails. An empty index is tested
  // by comparing its root with null instead.
  std::vector<int> leaf_depths;
  int entries = 0;
  ASSERT_NO_FATAL_FAILURE(CheckNodes(root, 0, &leaf_depths, &entries));
  ASSERT_FALSE(leaf_depths.empty());
  for (int depth : leaf_depths) {
    // Comparing each depth with the first is enough to prove them all equal, which is what keeps
    // the tree balanced.
    ASSERT_EQ(depth, leaf_depths.front()) << "all leaves at one depth";
  }
  // A second count, made by `VisitIndexEntries` rather than by following links here, shows that
  // the visitor neither skips an entry nor reports a free slot.
  std::vector<const FileEntry*> in_order;
  InOrder(root, &in_order);
  ASSERT_EQ(static_cast<int>(in_order.size()), entries);
  for (size_t i = 1; i < in_order.size(); ++i) {
    // Comparing neighbours is enough to order the whole list, and the strict comparison also rules
    // out duplicates, including those in different nodes.
    ASSERT_LT(CompareNames(in_order[i - 1]->name, in_order[i]->name), 0)
        << "strictly ascending at " << i;
  }
}

// ---------------------------------------------------------------------------
// Records and clearing.

TEST(FileIndexTest, InitIndexNodeClearsEverything) {
  IndexInner inner;
  IndexLeaf leaf;
  // The nonzero fill makes a field that `InitIndexNode` fails to clear show up; on fresh memory it
  // could be zero by chance.
  std::memset(static_cast<void*>(&inner), 0xA5, sizeof(inner));
  std::memset(static_cast<void*>(&leaf), 0xA5, sizeof(leaf));
  InitIndexNode(&inner);
  InitIndexNode(&leaf);
  EXPECT_EQ(inner.link1, nullptr);
  EXPECT_EQ(inner.link2, nullptr);
  EXPECT_EQ(inner.link3, nullptr);
  // Covers both kinds of node, as inner nodes keep their two slots in `entries` and leaves hold
  // them directly.
  for (const FileEntry* slot :
       {&inner.entries.slot1, &inner.entries.slot2, &leaf.slot1, &leaf.slot2}) {
    EXPECT_EQ(slot->name.length, 0);
    EXPECT_EQ(slot->size, 0);
    EXPECT_EQ(slot->stamp, 0u);
    EXPECT_EQ(slot->status, EntryStatus::kUnmatched);
  }
}

// ---------------------------------------------------------------------------
// Insertion: the exact shapes.

TEST_F(FileIndexInsertTest, FirstEntryMakesASingleLeaf) {
  IndexLink index = nullptr;
  Insert(&index, Entry("A", 5, 7));
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(IsLeafLink(index));
  EXPECT_EQ(Str(At(index)->slot1.name), "A");
  EXPECT_EQ(At(index)->slot1.size, 5);
  EXPECT_EQ(At(index)->slot1.stamp, 7u);
  EXPECT_EQ(At(index)->slot2.name.length, 0);
  EXPECT_EQ(Shape(index), "(A)");
}

TEST_F(FileIndexInsertTest, TwoEntriesInEitherOrder) {
  EXPECT_EQ(Shape(Build({"A", "B"})), "(A B)");
  // In the second order A arrives when B is in slot 1, so B has to move to slot 2.
  EXPECT_EQ(Shape(Build({"B", "A"})), "(A B)");
}

TEST_F(FileIndexInsertTest, ThreeEntriesInAnyOrder) {
  // `next_permutation` visits every order only when it starts from the sorted one, so this list
  // must stay ascending. The third name always overfills the single leaf, and the middle name B
  // goes up whichever arrives last.
  std::vector<std::string> names = {"A", "B", "C"};
  do {
    IndexLink index = Build(names);
    EXPECT_EQ(Shape(index), "(B (A) (C) _)");
    EXPECT_EQ(Child(index, 3), nullptr);
  } while (std::next_permutation(names.begin(), names.end()));
}

TEST_F(FileIndexInsertTest, FiveAscending) {
  // C splits the leaf (A B) and sends B up. D joins C, then E splits (C D) and sends D up beside
  // B, which gives the root its third link.
  EXPECT_EQ(Shape(Build({"A", "B", "C", "D", "E"})), "(B D (A) (C) (E))");
}

TEST_F(FileIndexInsertTest, SevenAscendingAndDescending) {
  // Ascending, F4 leaves the root holding F1 and F3. F6 splits the leaf (F4 F5) and sends F5 up;
  // the full root then splits around its middle entry F3, and the tree gains a level. The
  // descending order ends in the same shape from the other side.
  const std::string expected = "(F3 (F1 (F0) (F2) _) (F5 (F4) (F6) _) _)";
  IndexLink ascending = Build({"F0", "F1", "F2", "F3", "F4", "F5", "F6"});
  EXPECT_EQ(Shape(ascending), expected);
  IndexLink descending = Build({"F6", "F5", "F4", "F3", "F2", "F1", "F0"});
  EXPECT_EQ(Shape(descending), expected);
  CheckIndex(ascending);
  CheckIndex(descending);
}

TEST_F(FileIndexInsertTest, TenAscending) {
  IndexLink index = Build({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
  EXPECT_EQ(Shape(index), "(D (B (A) (C) _) (F H (E) (G) (I J)) _)");
  CheckIndex(index);
}

TEST_F(FileIndexInsertTest, NodesStayInPlaceWhenTheySplit) {
  IndexLink index = Build({"A", "B"});
  // The link of the single leaf, kept to show that a split reuses the old node for the lowest
  // entry and creates new nodes for the right half and the root.
  IndexLink first = index;
  Insert(&index, Entry("C"));
  EXPECT_NE(index, first);
  EXPECT_EQ(Child(index, 1), first) << "the node that split keeps the lowest";
  EXPECT_EQ(Str(At(first)->slot1.name), "A");
  IndexLink right = Child(index, 2);
  // D only fills the leaf of C; the split comes with E.
  Insert(&index, Entry("D"));
  Insert(&index, Entry("E"));  // the right leaf splits
  EXPECT_EQ(Child(index, 2), right);
  EXPECT_EQ(Str(At(right)->slot1.name), "C");
}

TEST_F(FileIndexInsertTest, EntriesKeepAllFieldsThroughInnerSplits) {
  // Three passes use this order, its reverse and the ascending order, so that entries are carried
  // through splits from different sides.
  std::vector<int> order = {3, 0, 6, 1, 5, 2, 4, 9, 7, 8, 12, 10, 11};
  for (int pass = 0; pass < 3; ++pass) {
    IndexLink index = nullptr;
    for (int i : order) {
      std::string name = Numbered("E", 10 + i);
      // Size and stamp are both derived from `i`, so an entry that picked up a field of another
      // one is noticed. Names run from E10 to E22, all with two digits, so text order is number
      // order and position `i` must hold number `i`.
      FileEntry entry = Entry(name, 1000 + i, 0x10000u * i + 7u);
      Insert(&index, entry);
    }
    CheckIndex(index);
    std::vector<const FileEntry*> entries;
    InOrder(index, &entries);
    ASSERT_EQ(entries.size(), order.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(Str(entries[i]->name), Numbered("E", 10 + i));
      EXPECT_EQ(entries[i]->size, static_cast<int64_t>(1000 + i));
      EXPECT_EQ(entries[i]->stamp, 0x10000u * i + 7u);
      EXPECT_EQ(entries[i]->status, EntryStatus::kUnmatched);
    }
    std::reverse(order.begin(), order.end());
    // Runs after the second pass and sets up the ascending order for the last one.
    if (pass == 1) std::sort(order.begin(), order.end());
  }
  // The inner split of F0..F6 carries F3 up into the new root whole.
  IndexLink index = nullptr;
  for (int i = 0; i < 7; ++i) {
    Insert(&index, Entry(Numbered("F", i), i * 11, i * 13u));
  }
  EXPECT_EQ(Str(At(index)->slot1.name), "F3");
  // The fields follow from number 3: size 3 * 11 = 33 and stamp 3 * 13 = 39.
  EXPECT_EQ(At(index)->slot1.size, 33);
  EXPECT_EQ(At(index)->slot1.stamp, 39u);
}

TEST_F(FileIndexInsertTest, FirstOccurrenceStays) {
  IndexLink index = nullptr;
  Insert(&index, Entry("B", 0, 1));
  Insert(&index, Entry("A", 1, 1));
  Insert(&index, Entry("B", 2, 9));
  EXPECT_EQ(Shape(index), "(A B)");
  // B was moved to slot 2 when A arrived, and still has the size 0 and stamp 1 of its first
  // insert, not the 2 and 9 of the repeat.
  EXPECT_EQ(At(index)->slot2.size, 0);
  EXPECT_EQ(At(index)->slot2.stamp, 1u);
}

TEST_F(FileIndexInsertTest, DuplicateOfAnInnerEntryChangesNothing) {
  IndexLink index = Build({"A", "B", "C"});
  IndexLink root = index;
  // B sits in the root, so the repeat has to be recognised on the way down. Comparing names only
  // in leaves would store B a second time.
  Insert(&index, Entry("B", 99, 99));
  EXPECT_EQ(index, root);
  EXPECT_EQ(Shape(index), "(B (A) (C) _)");
  EXPECT_EQ(At(index)->slot1.size, 0);
  // A duplicate that reaches a full leaf does not split it.
  index = Build({"A", "B", "C", "D"});
  // The leaf (C D) has no free slot, so the duplicate test has to come before the decision to
  // split.
  Insert(&index, Entry("D", 5));
  EXPECT_EQ(Shape(index), "(B (A) (C D) _)");
}

TEST_F(FileIndexInsertTest, CaseAndTrailingBlanksMakeDifferentNames) {
  IndexLink index = Build({"ABC", "a", "B", "A ", "Z", "AB", "A"});
  // A blank orders below the letters and a name comes before the longer names it begins, hence
  // "A", "A ", "AB". Capitals come before small letters, which puts "a" last.
  EXPECT_EQ(Names(index),
            (std::vector<std::string>{"A", "A ", "AB", "ABC", "B", "Z", "a"}));
  CheckIndex(index);
}

TEST_F(FileIndexInsertTest, EmptyNameIsNeverStored) {
  IndexLink index = nullptr;
  // An empty name marks a free slot, so an entry stored under one could not be told from no entry.
  // The insert must not even create the first node.
  Insert(&index, Entry(""));
  EXPECT_EQ(index, nullptr) << "a directory without an index";
  index = Build({"A", "B", "C", "D", "E"});
  std::string before = Shape(index);
  IndexLink root = index;
  Insert(&index, Entry("", 5, 5));
  EXPECT_EQ(index, root);
  EXPECT_EQ(Shape(index), before);
}

TEST_F(FileIndexInsertTest, HighCodesOrderLast) {
  // Characters compare as unsigned bytes. Signed comparison would place "\x80" and "\xff" before
  // "\x01".
  IndexLink index = Build({"\xff", "z", "\x80", "A", "\x01"});
  EXPECT_EQ(Names(index),
            (std::vector<std::string>{"\x01", "A", "z", "\x80", "\xff"}));
}

// Many random insertion orders with repeats, checked against a model.
// The leaves of a tree, and only they, are linked as leaves: at every
// height a tree passes through while it grows, in ascending, descending and
// random order, and through the splits of every level (a leaf's, an inner
// node's and the root's). Walking a leaf as an inner node would read links
// beyond its 64 bytes.
TEST_F(FileIndexInsertTest, LeavesAreToldApartAtEveryHeight) {
  constexpr int kCount = 3000;
  std::vector<int> ascending(kCount);
  for (int i = 0; i < kCount; ++i) ascending[i] = i;
  std::vector<int> descending(ascending.rbegin(), ascending.rend());
  std::vector<int> shuffled = ascending;
  // The fixed seed repeats the same order from run to run, so a failure can be reproduced.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  for (const std::vector<int>* order : {&ascending, &descending, &shuffled}) {
    IndexLink index = nullptr;
    int highest = 0;
    for (int i = 0; i < kCount; ++i) {
      // Numbers run from 10000 to 12999, all five digits long, so text order equals number order
      // and the ascending pass really is ascending.
      Insert(&index, Entry(Numbered("N", 10000 + (*order)[i])));
      // Checked after each insert, not just at the end, so that every intermediate tree is covered
      // and the failing step is reported.
      ASSERT_NO_FATAL_FAILURE(CheckIndex(index)) << i;
      // Following `link1` down is enough to measure the height, because `CheckIndex` has just
      // shown all leaves to be at one depth.
      int height = 1;
      for (IndexLink node = index; !IsLeafLink(node);
           node = LinkedInner(node)->link1) {
        ++height;
      }
      ASSERT_GE(height, highest) << "a tree never loses a level";
      highest = height;
    }
    // A tree of height h holds at most 3^h - 1 entries. Height 7 gives 2186, too few for 3000, so
    // every insertion order must reach height 8.
    EXPECT_GE(highest, 8);
    EXPECT_EQ(Names(index).size(), static_cast<size_t>(kCount));
  }
}

// Every node of an index is charged as an inner node, leaf or not: building
// an index moves the figure exactly as one allocation of an inner node's
// size per node does, while the leaves take less memory.
TEST(FileIndexMemoryTest, EveryNodeIsChargedAsAnInnerNode) {
  for (int count : {1, 2, 3, 7, 100, 20000, 150000}) {
    SCOPED_TRACE(count);
    MemoryBudget budget(int64_t{1} << 30);
    Arena arena(&budget);
    FileIndex index;
    std::mt19937 random(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
      // Numbers come from a range four times as large as the count, so some names repeat. A repeat
      // must add no node and no charge.
      IndexInsert(&index, Entry(Numbered("F", random() % (4 * count))), &arena);
    }
    ASSERT_NO_FATAL_FAILURE(CheckIndex(index.root));
    int leaves = 0;
    int inner_nodes = 0;
    // Counts nodes with a list of pending links instead of recursion. One-entry nodes also push
    // their null `link3`, which is dropped when taken off.
    std::vector<IndexLink> pending = {index.root};
    while (!pending.empty()) {
      IndexLink node = pending.back();
      pending.pop_back();
      if (node == nullptr) continue;
      if (IsLeafLink(node)) {
        ++leaves;
        continue;
      }
      ++inner_nodes;
      const IndexInner* inner = LinkedInner(node);
      pending.insert(pending.end(), {inner->link1, inner->link2, inner->link3});
    }
    // Starts with the same limit as `budget` and is charged once per counted node, so equal
    // figures mean that building the index charged nothing else.
    MemoryBudget reference(int64_t{1} << 30);
    for (int i = 0; i < leaves + inner_nodes; ++i) {
      ASSERT_TRUE(reference.ChargeNode(kIndexNodeCharge));
    }
    EXPECT_EQ(kIndexNodeCharge, 88u);
    EXPECT_EQ(budget.FreeMemory(), reference.FreeMemory());
    EXPECT_EQ(budget.Charged(), reference.Charged());
    EXPECT_LE(arena.MemoryUsage(), budget.Charged() + (size_t{2} << 20));
    // Each leaf takes 24 bytes less than it is charged; the memory then
    // needs fewer chunks, all but the one it has begun to fill.
    EXPECT_GT(leaves, inner_nodes);
    // The 24 bytes are the three links of 8 bytes that a leaf lacks: 88 charged less 24 leaves its
    // 64 bytes.
    EXPECT_LE(arena.MemoryUsage() + size_t{24} * leaves,
              budget.Charged() + (size_t{2} << 20) + 4096);
  }
}

TEST_F(FileIndexInsertTest, RandomOrdersMatchAModel) {
  // So few characters make repeats and shared prefixes common, while the blank, 0x7f and 0xff
  // probe the ends of the character order.
  const std::string alphabet = " Aab0\x7f\xff";
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // A pool of names, some prefixes of others, some empty.
    std::vector<std::string> pool;
    int pool_size = 1 + static_cast<int>(random() % 300);
    int max_length = 1 + static_cast<int>(random() % 13);
    for (int i = 0; i < pool_size; ++i) {
      // Length 0 is possible, so empty names reach both insert and lookup.
      int length = static_cast<int>(random() % (max_length + 1));
      std::string name;
      for (int k = 0; k < length; ++k) {
        name += alphabet[random() % alphabet.size()];
      }
      pool.push_back(name);
    }
    // The model: the first size and stamp of each name, ordered as
    // TextCompare orders.
    auto less = [](const std::string& a, const std::string& b) {
      return TextCompare(reinterpret_cast<const unsigned char*>(a.data()),
                         static_cast<int>(a.size()),
                         reinterpret_cast<const unsigned char*>(b.data()),
                         static_cast<int>(b.size())) < 0;
    };
    std::map<std::string, std::pair<int64_t, PackedStamp>, decltype(less)>
        model(less);
    IndexLink index = nullptr;
    int insertions = static_cast<int>(random() % 2000);
    for (int i = 0; i < insertions; ++i) {
      const std::string& name = pool[random() % pool.size()];
      // Shifts the 32-bit random value to the range -2^31 to 2^31 - 1, so negative sizes are
      // stored too.
      int64_t size = static_cast<int64_t>(random()) - (1LL << 31);
      PackedStamp stamp = random();
      Insert(&index, Entry(name, size, stamp));
      // `emplace` leaves an existing key alone, which mirrors the rule that the first occurrence
      // stays.
      if (!name.empty()) model.emplace(name, std::make_pair(size, stamp));
    }
    // Happens when no insertions were drawn or when every name drawn was empty; the root must then
    // still be null.
    if (model.empty()) {
      EXPECT_EQ(index, nullptr);
      continue;
    }
    ASSERT_NE(index, nullptr);
    ASSERT_NO_FATAL_FAILURE(CheckIndex(index));
    std::vector<const FileEntry*> entries;
    InOrder(index, &entries);
    ASSERT_EQ(entries.size(), model.size());
    size_t i = 0;
    for (const auto& [name, fields] : model) {
      ASSERT_EQ(Str(entries[i]->name), name);
      ASSERT_EQ(entries[i]->size, fields.first);
      ASSERT_EQ(entries[i]->stamp, fields.second);
      ASSERT_EQ(entries[i]->status, EntryStatus::kUnmatched);
      ++i;
    }
    // Lookups against the same model: found exactly for held names, and
    // each entry ends with the mark of its last lookup.
    std::map<std::string, EntryStatus, decltype(less)> marks(less);
    for (int k = 0; k < 500; ++k) {
      const std::string& name = pool[random() % pool.size()];
      auto held = model.find(name);
      bool agree = random() % 2 == 0;
      FileEntry sought = Entry(name);
      if (held != model.end() && agree) {
        sought.size = held->second.first;
        sought.stamp = held->second.second;
      } else if (held != model.end()) {
        // Makes sure that at least one field differs. For a held size 5 and stamp 9 the sought
        // pair is (6, 9), or, when the size stays 5, (5, 10).
        sought.size = held->second.first + (random() % 2);
        sought.stamp =
            held->second.second + (sought.size == held->second.first);
      }
      // Starts as the opposite of whether the model holds the name, so a lookup that left `found`
      // untouched would fail the check below.
      bool found = !(held != model.end());
      IndexLookup(index, sought, &found);
      ASSERT_EQ(found, held != model.end() && !name.empty()) << name;
      if (found) {
        // Overwrites the earlier mark, as a repeated lookup does in the index.
        marks[name] = agree ? EntryStatus::kSame : EntryStatus::kChanged;
      }
    }
    // These pointers were collected before the lookups and still apply, because a lookup changes
    // marks but moves no entries.
    for (const FileEntry* entry : entries) {
      auto mark = marks.find(Str(entry->name));
      EntryStatus expected =
          mark == marks.end() ? EntryStatus::kUnmatched : mark->second;
      ASSERT_EQ(entry->status, expected) << Str(entry->name);
    }
  }
}

// ---------------------------------------------------------------------------
// Lookup and marking.

TEST_F(FileIndexLookupTest, FoundInALeaf) {
  IndexLink index = nullptr;
  Insert(&index, Entry("A", 1, 2));
  Insert(&index, Entry("B", 3, 4));
  bool found = false;
  IndexLookup(index, Entry("B", 3, 4), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(At(index)->slot2.status, EntryStatus::kSame);
  EXPECT_EQ(At(index)->slot1.status, EntryStatus::kUnmatched);
  IndexLookup(index, Entry("A", 1, 2), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(At(index)->slot1.status, EntryStatus::kSame);
}

TEST_F(FileIndexLookupTest, FoundInAnInnerNodeWithoutVisitingALeaf) {
  IndexLink index = nullptr;
  for (const char* name : {"A", "B", "C"}) Insert(&index, Entry(name, 7));
  ASSERT_EQ(Shape(index), "(B (A) (C) _)");
  // Plant a copy of B in the leaf on the path the descent would take if it
  // went on (link 2), and in the other leaf too: neither may be marked.
  IndexLink right = Child(index, 2);
  // C moves to slot 2 first so that B and C stay in order in the leaf; a descent that wrongly went
  // on would then find the planted B.
  At(right)->slot2 = At(right)->slot1;
  At(right)->slot1 = Entry("B", 7);
  IndexLink left = Child(index, 1);
  At(left)->slot2 = Entry("B", 7);
  bool found = false;
  IndexLookup(index, Entry("B", 7), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(At(index)->slot1.status, EntryStatus::kSame);
  EXPECT_EQ(At(right)->slot1.status, EntryStatus::kUnmatched);
  EXPECT_EQ(At(left)->slot2.status, EntryStatus::kUnmatched);
}

TEST_F(FileIndexLookupTest, FoundInADeeperInnerNode) {
  IndexLink index = Build({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
  bool found = false;
  IndexLookup(index, Entry("H"), &found);
  EXPECT_TRUE(found);
  // H is the second entry of the root's second child, so both the link choice and the slot choice
  // are tested. D is then found in the root itself, and J in the leaf under the third link.
  EXPECT_EQ(Str(At(Child(index, 2))->slot2.name), "H");
  EXPECT_EQ(At(Child(index, 2))->slot2.status, EntryStatus::kSame);
  IndexLookup(index, Entry("D", 1), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(At(index)->slot1.status, EntryStatus::kChanged);
  IndexLookup(index, Entry("J"), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(At(Child(Child(index, 2), 3))->slot2.status, EntryStatus::kSame);
}

TEST_F(FileIndexLookupTest, NameBetweenTwoEntriesIsNotFound) {
  IndexLink index = Build({"A", "B", "C"});
  // Starts true so that the lookup has to clear it.
  bool found = true;
  // Falls between B and C: the descent takes link 2 and misses in the leaf of C. The later names
  // "0" and "D" lie below and above everything held.
  IndexLookup(index, Entry("BB"), &found);
  EXPECT_FALSE(found);
  for (const FileEntry* entry : {&At(index)->slot1, &At(Child(index, 1))->slot1,
                                 &At(Child(index, 2))->slot1}) {
    EXPECT_EQ(entry->status, EntryStatus::kUnmatched);
  }
  IndexLookup(index, Entry("0"), &found);
  EXPECT_FALSE(found);
  IndexLookup(index, Entry("D"), &found);
  EXPECT_FALSE(found);
}

TEST_F(FileIndexLookupTest, SizeAndStampMustBothAgree) {
  IndexLink index = nullptr;
  Insert(&index, Entry("A", 10, 20));
  Insert(&index, Entry("B", 10, 20));
  Insert(&index, Entry("C", 10, 20));
  bool found = false;
  // Only the stamp differs here and only the size for B. `found` reports the name alone; the
  // difference shows in the status.
  IndexLookup(index, Entry("A", 10, 21), &found);
  EXPECT_TRUE(found);
  IndexLookup(index, Entry("B", 11, 20), &found);
  EXPECT_TRUE(found);
  IndexLookup(index, Entry("C", 10, 20), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(At(Child(index, 1))->slot1.status, EntryStatus::kChanged);
  EXPECT_EQ(At(index)->slot1.status, EntryStatus::kChanged);
  EXPECT_EQ(At(Child(index, 2))->slot1.status, EntryStatus::kSame);
}

TEST_F(FileIndexLookupTest, SizesAreComparedOverSixtyFourBits) {
  IndexLink index = nullptr;
  // The value exceeds the signed 32-bit range, and 2^32 below has low 32 bits of zero, so a
  // narrower comparison would take it for size 0.
  Insert(&index, Entry("A", 3000000000LL, 1));
  Insert(&index, Entry("B", 1LL << 32, 1));
  bool found = false;
  IndexLookup(index, Entry("A", 3000000000LL, 1), &found);
  EXPECT_EQ(At(index)->slot1.status, EntryStatus::kSame);
  IndexLookup(index, Entry("B", 0, 1), &found);  // same low 32 bits
  EXPECT_TRUE(found);
  EXPECT_EQ(At(index)->slot2.status, EntryStatus::kChanged);
}

TEST_F(FileIndexLookupTest, CaseAndTrailingBlanksCount) {
  IndexLink index = Build({"A.TXT", "B.TXT", "C.TXT"});
  bool found = true;
  for (const char* name : {"a.txt", "A.TXT ", "B.tXT", "C.TXT  ", "C.TX"}) {
    IndexLookup(index, Entry(name), &found);
    EXPECT_FALSE(found) << name;
  }
  IndexLookup(index, Entry("C.TXT"), &found);
  EXPECT_TRUE(found);
}

TEST_F(FileIndexLookupTest, TheLastLookupDecides) {
  IndexLink index = Build({"A", "B", "C"});
  bool found = false;
  IndexLookup(index, Entry("C"), &found);
  EXPECT_TRUE(found);
  // C goes from same to changed and B from changed to same, so neither mark is sticky.
  IndexLookup(index, Entry("C", 1), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(At(Child(index, 2))->slot1.status, EntryStatus::kChanged);
  IndexLookup(index, Entry("B", 1), &found);
  EXPECT_TRUE(found);
  IndexLookup(index, Entry("B"), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(At(index)->slot1.status, EntryStatus::kSame);
}

TEST_F(FileIndexLookupTest, AnEmptyNameIsNeverFound) {
  IndexLink single = Build({"A"});
  bool found = true;
  IndexLookup(single, Entry(""), &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(At(single)->slot1.status, EntryStatus::kUnmatched);
  EXPECT_EQ(At(single)->slot2.status, EntryStatus::kUnmatched);
  // A free slot with leftover size, stamp and status stays free.
  At(single)->slot2.size = 5;
  At(single)->slot2.stamp = 6;
  At(single)->slot2.status = EntryStatus::kChanged;
  found = true;
  IndexLookup(single, Entry("", 5, 6), &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(At(single)->slot2.status, EntryStatus::kChanged);
  // Seven names give three levels with one entry in each node, so the search passes free second
  // slots at every level.
  IndexLink bigger = Build({"A", "B", "C", "D", "E", "F", "G"});
  found = true;
  IndexLookup(bigger, Entry(""), &found);
  EXPECT_FALSE(found);
}

TEST_F(FileIndexLookupTest, LookupsNeverChangeTheShape) {
  IndexLink index = Build({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
  std::string before = Shape(index);
  bool found = false;
  // Mixes names held in a leaf and in the root with one above all others, an empty one and one
  // between two entries.
  for (const char* name : {"A", "E", "K", "D", "", "BB"}) {
    IndexLookup(index, Entry(name), &found);
  }
  EXPECT_EQ(Shape(index), before);
}

// ---------------------------------------------------------------------------
// Report.

std::string ReadBytes(const std::string& path) {
  // Binary mode keeps "\r\n" as it was written, since the tests compare exact bytes.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

// Three real report files under /tmp, written through ReportWriter.
class Reports {
 public:
  Reports() {
    for (int i = 0; i < 3; ++i) {
      // `mkstemp` replaces the X characters in place, so the path must be a writable array. It
      // also creates the file, which `ReportWriter` then opens by name.
      char path[] = "/tmp/tvxidxXXXXXX";
      int fd = mkstemp(path);
      // A fatal assertion cannot be used in a constructor, because it expands to a return
      // statement that constructors do not allow.
      EXPECT_GE(fd, 0);
      close(fd);
      paths_[i] = path;
      files_[i] = std::make_unique<ReportWriter>();
      files_[i]->Create(Text<255>(paths_[i]), 0);
    }
    // The order is missing, same, changed, and must match the indexes used by `Missing`, `Same`
    // and `Changed`. These are plain pointers; `files_` keeps the ownership.
    reports_ = {files_[0].get(), files_[1].get(), files_[2].get()};
  }
  ~Reports() {
    Close();
    for (const std::string& path : paths_) std::remove(path.c_str());
  }
  const EntryReports& reports() const { return reports_; }
  void Close() {
    for (auto& file : files_) {
      // The check lets `Close` run repeatedly: every read calls it, and so does the destructor.
      if (file->is_open()) file->Close();
    }
  }
  // The bytes of the missing, same and changed report after closing them.
  std::string Missing() { return Read(0); }
  std::string Same() { return Read(1); }
  std::string Changed() { return Read(2); }

 private:
  // Closes all three files, not just file `i`, so a test must finish writing before its first
  // read.
  std::string Read(int i) {
    Close();
    return ReadBytes(paths_[i]);
  }
  std::string paths_[3];
  std::unique_ptr<ReportWriter> files_[3];
  EntryReports reports_;
};

TEST_F(FileIndexReportTest, SingleEntry) {
  IndexLink index = Build({"X.TXT"});
  Reports reports;
  // The prefix brings its own final backslash; the expected line is prefix, name and "\r\n" with
  // nothing added between them.
  WriteIndexReport(index, Path("A:\\B\\"), reports.reports());
  EXPECT_EQ(reports.Missing(), "A:\\B\\X.TXT\r\n");
  EXPECT_EQ(reports.Same(), "");
  EXPECT_EQ(reports.Changed(), "");
}

TEST_F(FileIndexReportTest, RoutesByStatusIncludingAnInnerEntry) {
  IndexLink index = Build({"A", "B", "C"});
  bool found = false;
  IndexLookup(index, Entry("B"), &found);     // the root's entry: Same
  IndexLookup(index, Entry("C", 1), &found);  // Changed
  Reports reports;
  WriteIndexReport(index, Path("C:\\"), reports.reports());
  EXPECT_EQ(reports.Missing(), "C:\\A\r\n");
  EXPECT_EQ(reports.Same(), "C:\\B\r\n");
  EXPECT_EQ(reports.Changed(), "C:\\C\r\n");
}

TEST_F(FileIndexReportTest, SharedStatusComesInOrder) {
  IndexLink index = Build({"C", "A", "B"});
  Reports reports;
  WriteIndexReport(index, Path("D\\"), reports.reports());
  EXPECT_EQ(reports.Missing(), "D\\A\r\nD\\B\r\nD\\C\r\n");
}

TEST_F(FileIndexReportTest, AllSame) {
  std::vector<std::string> names = {"F0", "F1", "F2", "F3", "F4", "F5", "F6"};
  IndexLink index = Build(names);
  bool found = false;
  for (const std::string& name : names) {
    // Size and stamp default to 0 on both sides, so every lookup marks its entry as the same,
    // those in inner nodes included.
    IndexLookup(index, Entry(name), &found);
  }
  Reports reports;
  WriteIndexReport(index, Path(""), reports.reports());
  EXPECT_EQ(reports.Same(), "F0\r\nF1\r\nF2\r\nF3\r\nF4\r\nF5\r\nF6\r\n");
  EXPECT_EQ(reports.Missing(), "");
  EXPECT_EQ(reports.Changed(), "");
}

TEST_F(FileIndexReportTest, EmptyPrefixGivesTheNameAlone) {
  IndexLink index = Build({"NAME.EXT"});
  Reports reports;
  WriteIndexReport(index, Path(""), reports.reports());
  EXPECT_EQ(reports.Missing(), "NAME.EXT\r\n");
}

TEST_F(FileIndexReportTest, PrefixIsCutAfterEightyCharacters) {
  IndexLink index = Build({"NAME.TXT", "OTHER.TXT"});
  std::string eighty;
  while (eighty.size() < 80) eighty += "DIRECTORY\\";
  // The repeated piece has 10 characters, so eight rounds already give exactly 80; the resize
  // fixes the length should the piece change.
  eighty.resize(80);
  std::string eighty_one = eighty + "Z";
  std::string longer = eighty + "Z\\MORE\\";
  {
    // Each case needs a fresh set of files, because reading a report closes them.
    Reports reports;
    WriteIndexReport(index, Path(eighty), reports.reports());
    EXPECT_EQ(reports.Missing(),
              eighty + "NAME.TXT\r\n" + eighty + "OTHER.TXT\r\n");
  }
  {
    Reports reports;
    // Handed 81 characters, the prefix keeps its first 80.
    WriteIndexReport(index, Path(eighty_one), reports.reports());
    EXPECT_EQ(reports.Missing(),
              eighty + "NAME.TXT\r\n" + eighty + "OTHER.TXT\r\n");
  }
  {
    Reports reports;
    // `Path` cuts these 87 characters to 80 before the report sees them. The name follows the cut
    // prefix directly and is itself written in full.
    ReportPath path = Path(longer);
    WriteIndexReport(index, path, reports.reports());
    EXPECT_EQ(reports.Missing(),
              eighty + "NAME.TXT\r\n" + eighty + "OTHER.TXT\r\n");
  }
}

TEST_F(FileIndexReportTest, NamesAreWrittenWhole) {
  // Trailing blanks, blanks inside a name and a tab must all survive, so nothing may be trimmed or
  // taken for a field separator.
  IndexLink index = Build({"REPORT.TXT   ", "A.TXT 2048 09", "B ", "\xff\t"});
  Reports reports;
  WriteIndexReport(index, Path("C:\\"), reports.reports());
  EXPECT_EQ(reports.Missing(),
            "C:\\A.TXT 2048 09\r\nC:\\B \r\nC:\\REPORT.TXT   \r\n"
            "C:\\\xff\t\r\n");
}

TEST_F(FileIndexReportTest, FreeSlotsAreNotWritten) {
  IndexLink index = Build({"A", "B", "C"});
  // The leaf that split keeps the old slot 2 fields under an empty name.
  At(Child(index, 1))->slot2.size = 9;
  // A report that went by status without testing the name length would write an empty line to the
  // same report.
  At(Child(index, 1))->slot2.status = EntryStatus::kSame;
  Reports reports;
  WriteIndexReport(index, Path(""), reports.reports());
  EXPECT_EQ(reports.Missing(), "A\r\nB\r\nC\r\n");
  EXPECT_EQ(reports.Same(), "");
}

TEST_F(FileIndexReportTest, RandomIndexIsWrittenInOrderByStatus) {
  std::mt19937 random(77);
  IndexLink index = nullptr;
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    // Drawing 3000 numbers from 5000 produces repeats, which the index drops and the sort and
    // `unique` below remove from the model. The numbers are not padded, so N10 comes before N9 in
    // both.
    std::string name = Numbered("N", random() % 5000);
    Insert(&index, Entry(name));
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string expected[3];
  bool found = false;
  for (const std::string& name : names) {
    int status = static_cast<int>(random() % 3);
    // Status 0 does no lookup and leaves the entry missing, 1 seeks size 0 and agrees, and 2 seeks
    // size 1 and differs. The value thus doubles as the index into `expected`.
    if (status != 0) IndexLookup(index, Entry(name, status == 2), &found);
    expected[status] += "P\\" + name + "\r\n";
  }
  Reports reports;
  WriteIndexReport(index, Path("P\\"), reports.reports());
  EXPECT_EQ(reports.Missing(), expected[0]);
  EXPECT_EQ(reports.Same(), expected[1]);
  EXPECT_EQ(reports.Changed(), expected[2]);
}

// ---------------------------------------------------------------------------
// One directory of a million entries: insert, look up and report without
// exhausting the stack.

TEST_F(FileIndexScaleTest, OneMillionAscendingEntries) {
  constexpr int kCount = 1000000;
  auto name_of = [](int i) {
    char text[32];
    // Zero padding to seven digits keeps text order equal to number order and gives every name 12
    // characters, on which the offsets below depend.
    std::snprintf(text, sizeof(text), "F%07d.DAT", i);
    return std::string(text);
  };
  IndexLink index = nullptr;
  for (int i = 0; i < kCount; ++i) {
    Insert(&index, Entry(name_of(i), i, 1));
  }
  ASSERT_NO_FATAL_FAILURE(CheckIndex(index));
  std::vector<const FileEntry*> entries;
  InOrder(index, &entries);
  ASSERT_EQ(entries.size(), static_cast<size_t>(kCount));
  bool found = false;
  for (int i = 0; i < kCount; ++i) {
    // Even sizes agree, odd ones differ.
    IndexLookup(index, Entry(name_of(i), i + (i % 2), 1), &found);
    ASSERT_TRUE(found) << i;
  }
  Reports reports;
  WriteIndexReport(index, Path("C:\\BIG\\"), reports.reports());
  std::string same = reports.Same();
  std::string changed = reports.Changed();
  EXPECT_EQ(reports.Missing(), "");
  // Each line has 21 bytes: 7 of prefix, 12 of name and 2 for the line end. Half of the entries go
  // to each file.
  const size_t line = std::strlen("C:\\BIG\\F0000000.DAT\r\n");
  ASSERT_EQ(same.size(), line * (kCount / 2));
  ASSERT_EQ(changed.size(), line * (kCount / 2));
  for (int i = 0; i < kCount; ++i) {
    const std::string& text = i % 2 == 0 ? same : changed;
    // Entry `i` is line `i / 2` of its own file: number 5 is odd and stands in the changed report
    // at offset 21 * 2 = 42.
    size_t at = line * static_cast<size_t>(i / 2);
    // Comparing one line at a time names the first wrong entry, where comparing the whole files
    // would print megabytes.
    ASSERT_EQ(text.compare(at, line, "C:\\BIG\\" + name_of(i) + "\r\n"), 0)
        << i;
  }
}

}  // namespace
}  // namespace tarvinex
