#include "driver/first_pass.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <new>

#include "driver/piece_pipeline.h"
#include "platform/worker_threads.h"
#include "text/byte_scan.h"

namespace tarvinex {

namespace {

// The pieces read ahead, and the room for the parsed lines of each. A
// piece whose lines need more room stops there and the main thread reads
// the rest of it itself.
constexpr uint64_t kLoadPiece = uint64_t{128} << 10;
constexpr size_t kParsedRoom = size_t{256} << 10;
// The main thread inserts more slowly than a helper parses: a few keep it
// fed, and their memory stays well within the figure's reserve.
constexpr int kMostLoadHelpers = 3;

// A parsed line: the count of line reads up to and including its own, its
// size, its stamp, its length, then its bytes.
constexpr size_t kParsedHeader =
    sizeof(uint64_t) + sizeof(int64_t) + sizeof(PackedStamp) + 1;

struct LoadSlot {
  uint64_t end = 0;         // where the piece ends
  uint64_t reads = 0;       // line reads made, each still to be checked
  int error = 0;            // a failed read, after those reads
  bool text_ended = false;  // a Ctrl-Z within the piece ended the text
  // Where the piece stopped for want of room: the start of the line that
  // did not fit and the reads before it.
  bool stopped = false;
  uint64_t resume_at = 0;
  uint64_t resume_reads = 0;
  unsigned char* parsed = nullptr;
  size_t parsed_size = 0;
};

struct LoadRun {
  int fd = -1;
  uint64_t size = 0;
  TextFile* readers[kMostLoadHelpers] = {};
  PiecePipeline<LoadSlot> pipeline;
};

uint64_t PieceStart(const LoadRun& run, int piece, int* error) {
  if (piece == 0) return 0;
  if (piece >= run.pipeline.piece_count) return run.size;
  return LineStartFrom(run.fd, kLoadPiece * static_cast<uint64_t>(piece),
                       run.size, false, error);
}

void ParsePiece(const LoadRun& run, TextFile* reader, int piece,
                LoadSlot* slot) {
  int error = 0;
  const uint64_t begin = PieceStart(run, piece, &error);
  slot->end = PieceStart(run, piece + 1, &error);
  slot->reads = 0;
  slot->error = error;
  slot->text_ended = false;
  slot->stopped = false;
  slot->parsed_size = 0;
  if (error != 0 || (piece > 0 && begin >= slot->end)) return;
  SetReadRange(reader, run.fd, begin, slot->end, true);
  ListLine line;
  line.length = 0;
  do {
    const uint64_t at = ReadPosition(*reader);
    const uint64_t reads = reader->deferred_reads;
    ReadLine(reader, &line);
    if (reader->range_error != 0) break;
    if (IsSkipped(line)) continue;
    if (kParsedRoom - slot->parsed_size < kParsedHeader + line.length) {
      slot->stopped = true;
      slot->resume_at = at;
      slot->resume_reads = reads;
      break;
    }
    int64_t size;
    PackedStamp stamp;
    ParseLineFields(line, &size, &stamp);
    const uint64_t line_reads = reader->deferred_reads;
    unsigned char* record = slot->parsed + slot->parsed_size;
    std::memcpy(record, &line_reads, sizeof(line_reads));
    std::memcpy(record + 8, &size, sizeof(size));
    std::memcpy(record + 16, &stamp, sizeof(stamp));
    record[16 + sizeof(stamp)] = line.length;
    std::memcpy(record + kParsedHeader, line.chars, line.length);
    slot->parsed_size += kParsedHeader + line.length;
  } while (!AtEndOfFile(reader));
  slot->reads = reader->deferred_reads;
  slot->error = reader->range_error;
  // The reading stops short of the piece's end only at a Ctrl-Z.
  slot->text_ended =
      !slot->stopped && slot->error == 0 && ReadPosition(*reader) < slot->end;
}

void RunLoadHelper(void* context, int worker) {
  auto* run = static_cast<LoadRun*>(context);
  int piece;
  while (run->pipeline.TakePiece(&piece)) {
    ParsePiece(*run, run->readers[worker], piece, run->pipeline.SlotOf(piece));
    run->pipeline.PieceDone(piece);
  }
}

// The one-thread loop over what is left to read of `list`.
void LoadLines(TextFile* list, FileTree* tree, ListPass* pass, LoadCheck check,
               ListLine* line) {
  const Arena& arena = *tree->memory.arena;
  do {
    ReadLine(list, line);
    if (IsSkipped(*line)) continue;
    check(*line, arena);
    AddListLine(*line, tree, pass);
  } while (!AtEndOfFile(list));
}

// Loads the parsed lines of a piece, each after the checks of the reads
// up to it; then what the piece left unread, or the rest of its checks.
// Returns false when the text ended in the piece.
bool LoadPiece(TextFile* list, FileTree* tree, ListPass* pass, LoadCheck check,
               const LoadSlot& slot, ListLine* line) {
  const Arena& arena = *tree->memory.arena;
  uint64_t checked = 0;
  for (size_t at = 0; at < slot.parsed_size;) {
    const unsigned char* record = slot.parsed + at;
    uint64_t reads;
    int64_t size;
    PackedStamp stamp;
    std::memcpy(&reads, record, sizeof(reads));
    std::memcpy(&size, record + 8, sizeof(size));
    std::memcpy(&stamp, record + 16, sizeof(stamp));
    line->length = record[16 + sizeof(stamp)];
    CopyBytes(line->chars, record + kParsedHeader, line->length);
    at += kParsedHeader + line->length;
    CatchUpReads(list, reads - checked, 0);
    checked = reads;
    check(*line, arena);
    AddParsedListLine(*line, size, stamp, tree, pass);
  }
  if (slot.stopped) {
    CatchUpReads(list, slot.resume_reads - checked, 0);
    SetReadRange(list, list->fd, slot.resume_at, slot.end, false);
    LoadLines(list, tree, pass, check, line);
    return true;
  }
  CatchUpReads(list, slot.reads - checked, slot.error);
  return !slot.text_ended;
}

// The helpers' readers and the slots' room, mapped without reserve.
struct LoadMemory {
  static constexpr size_t kReaderBytes =
      (sizeof(TextFile) + 4095) / 4096 * 4096;
  size_t size = 0;
  unsigned char* bytes = nullptr;

  bool Take(LoadRun* run, int helpers) {
    const int slots = run->pipeline.slot_count;
    size = helpers * kReaderBytes + slots * kParsedRoom;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return false;
    bytes = static_cast<unsigned char*>(memory);
    for (int i = 0; i < helpers; ++i) {
      run->readers[i] = ::new (bytes + i * kReaderBytes) TextFile;
    }
    unsigned char* room = bytes + helpers * kReaderBytes;
    for (int i = 0; i < slots; ++i) {
      run->pipeline.slots[i].parsed = room + i * kParsedRoom;
    }
    return true;
  }

  void Give(LoadRun* run, int helpers) {
    for (int i = 0; i < helpers; ++i) run->readers[i]->~TextFile();
    munmap(bytes, size);
  }
};

// Loads the list in pieces read ahead by `helpers` threads; false, with
// nothing read, when the threads or their memory cannot be had.
bool LoadInPieces(LoadRun* run, TextFile* list, FileTree* tree, ListPass* pass,
                  LoadCheck check, int helpers, ListLine* line) {
  LoadMemory memory;
  if (!memory.Take(run, helpers)) return false;
  WorkerThreads threads;
  if (threads.Start(helpers, RunLoadHelper, run) == 0) {
    memory.Give(run, helpers);
    return false;
  }
  PiecePipeline<LoadSlot>& pipeline = run->pipeline;
  for (int piece = 0; piece < pipeline.piece_count; ++piece) {
    const bool more =
        LoadPiece(list, tree, pass, check, *pipeline.WaitFor(piece), line);
    pipeline.TakenUp(piece);
    if (!more) break;
  }
  pipeline.Finish();
  threads.Join();
  memory.Give(run, helpers);
  return true;
}

}  // namespace

void LoadFirstList(TextFile* list, FileTree* tree, ListPass* pass,
                   LoadCheck check, int threads) {
  ListLine line;
  line.length = 0;
  struct stat status;
  const int helpers =
      threads - 1 < kMostLoadHelpers ? threads - 1 : kMostLoadHelpers;
  // The reading goes on from the first byte whatever was looked at to tell
  // the format.
  if (helpers < 1 || !list->identity.regular || list->ranged ||
      fstat(list->fd, &status) != 0 ||
      static_cast<uint64_t>(status.st_size) <= kLoadPiece) {
    LoadLines(list, tree, pass, check, &line);
    return;
  }
  LoadRun run;
  run.fd = list->fd;
  run.size = static_cast<uint64_t>(status.st_size);
  run.pipeline.piece_count =
      static_cast<int>((run.size + kLoadPiece - 1) / kLoadPiece);
  run.pipeline.slot_count = 2 * helpers;
  if (!LoadInPieces(&run, list, tree, pass, check, helpers, &line)) {
    LoadLines(list, tree, pass, check, &line);
  }
}

}  // namespace tarvinex
