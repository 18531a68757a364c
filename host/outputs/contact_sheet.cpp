/*
 * Keeps an evenly spaced sample of frames, offered in ascending order, and lays them out as a
 * grid. offer keeps only indices divisible by stride_. When tiles_ is full, it doubles stride_ and
 * drops the tiles that no longer divide. With capacity 4, frames 0 to 3 fill the sheet. Frame 4
 * doubles the stride to 2, leaving 0, 2 and then 4. Frame 6 fills it again, and frame 8 leaves 0,
 * 4 and 8.
 */
#include "outputs/contact_sheet.hpp"

#include <algorithm>
#include <cstring>

#include "plugin/frame_geometry.hpp"

namespace simhost {

namespace {
constexpr int kGutter = 4;
constexpr std::uint8_t kGutterGrey = 96;
}  // namespace

// A column count of at least 1 keeps compose's division defined.
ContactSheet::ContactSheet(std::size_t capacity, int columns)
    : capacity_(std::max<std::size_t>(capacity, 2)), columns_(std::max(columns, 1)) {}

void ContactSheet::offer(std::size_t index, const std::uint8_t* grey) {
  if (index % stride_ != 0) return;
  if (tiles_.size() == capacity_) {
    stride_ *= 2;
    tiles_.erase(std::remove_if(tiles_.begin(), tiles_.end(),
                                [this](const Tile& t) { return t.index % stride_ != 0; }),
                 tiles_.end());
    // The new index may not divide the doubled stride. With capacity 3, frame 3 arrives, the
    // stride becomes 2, and frame 3 is dropped.
    if (index % stride_ != 0) return;
  }
  tiles_.push_back(Tile{index, std::vector<std::uint8_t>(grey, grey + kGreyFrameBytes)});
}

std::vector<std::size_t> ContactSheet::kept_indices() const {
  std::vector<std::size_t> out;
  for (const Tile& t : tiles_) out.push_back(t.index);
  return out;
}

GreyImage ContactSheet::compose() const {
  GreyImage sheet;
  if (tiles_.empty()) return sheet;
  const int count = static_cast<int>(tiles_.size());
  // Five tiles on four columns give two rows, the last with three grey cells; one tile gives a
  // one-cell sheet.
  const int cols = std::min(columns_, count);
  const int rows = (count + cols - 1) / cols;
  sheet.width = cols * kFrameWidth + (cols + 1) * kGutter;
  sheet.height = rows * kFrameHeight + (rows + 1) * kGutter;
  sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height),
                      kGutterGrey);
  for (int n = 0; n < count; ++n) {
    const int left = kGutter + (n % cols) * (kFrameWidth + kGutter);
    const int top = kGutter + (n / cols) * (kFrameHeight + kGutter);
    const std::uint8_t* src = tiles_[static_cast<std::size_t>(n)].grey.data();
    for (int y = 0; y < kFrameHeight; ++y) {
      std::memcpy(&sheet.pixels[static_cast<std::size_t>(top + y) * static_cast<std::size_t>(sheet.width) +
                                static_cast<std::size_t>(left)],
                  src + static_cast<std::size_t>(y) * kFrameWidth, kFrameWidth);
    }
  }
  return sheet;
}

}  // namespace simhost
