/*
 * Hands out piece numbers in ascending order under one lock, holding back a piece while an earlier
 * one occupies its slot. Each piece goes from taken through PieceDone and WaitFor to TakenUp,
 * which frees the slot.
 */
#include "driver/piece_runner.h"

#include "platform/run_exit.h"

namespace tarvinex {

PieceSlots::PieceSlots(uint64_t piece_count, int slot_count)
    : piece_count_(piece_count), slot_count_(slot_count) {}

bool PieceSlots::TakePiece(uint64_t* piece) {
  std::unique_lock<std::mutex> hold(lock_);
  // With 4 slots and taken_up_ at 3, piece 6 may go out, but piece 7 shares slot 3 with piece 3
  // and waits for TakenUp(3).
  slot_free_.wait(hold, [this] {
    return finished_ || next_piece_ >= piece_count_ ||
           next_piece_ < taken_up_ + static_cast<uint64_t>(slot_count_);
  });
  if (finished_ || next_piece_ >= piece_count_) return false;
  *piece = next_piece_++;
  return true;
}

bool PieceSlots::TakePieceWhileWaiting(uint64_t awaited, uint64_t* piece) {
  std::lock_guard<std::mutex> hold(lock_);
  if (done_[SlotIndex(awaited)] || finished_ || next_piece_ >= piece_count_ ||
      next_piece_ >= taken_up_ + static_cast<uint64_t>(slot_count_)) {
    return false;
  }
  *piece = next_piece_++;
  return true;
}

void PieceSlots::PieceDone(uint64_t piece) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    done_[SlotIndex(piece)] = true;
  }
  piece_done_.notify_one();
}

const PieceSlot& PieceSlots::WaitFor(uint64_t piece) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!done_[SlotIndex(piece)]) {
    BeginBlockingCall();
    piece_done_.wait(hold, [this, piece] { return done_[SlotIndex(piece)]; });
    EndBlockingCall();
  }
  // The caller reads the slot unlocked; no thread can refill it before TakenUp(piece).
  return *SlotOf(piece);
}

void PieceSlots::TakenUp(uint64_t piece) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Cleared under the same lock that advances taken_up_, or the slot's next piece would already
    // look done.
    done_[SlotIndex(piece)] = false;
    taken_up_ = piece + 1;
  }
  slot_free_.notify_all();
}

void PieceSlots::Finish() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    finished_ = true;
  }
  slot_free_.notify_all();
}

}  // namespace tarvinex
