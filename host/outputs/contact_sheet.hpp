// A contact sheet: frames sampled evenly over a run of unknown length, laid
// out in a grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simhost {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom
};

class ContactSheet {
 public:
  // Keeps at most `capacity` frames (at least 2), `columns` per row.
  explicit ContactSheet(std::size_t capacity = 16, int columns = 4);

  // Offers grey frame `index` (frames are offered in ascending order). The
  // sheet keeps the frames whose index is a multiple of a stride that doubles
  // whenever the sheet is full, so the kept frames stay evenly spread
  // (between capacity / 2 and capacity of them once that many were offered).
  void offer(std::size_t index, const std::uint8_t* grey);

  std::size_t stride() const { return stride_; }
  std::vector<std::size_t> kept_indices() const;

  // The kept frames in order, left to right and top to bottom, with a
  // 4-pixel mid-grey gutter around each. Empty image when nothing was kept.
  GreyImage compose() const;

 private:
  struct Tile {
    std::size_t index;
    std::vector<std::uint8_t> grey;
  };
  std::size_t capacity_;
  int columns_;
  std::size_t stride_ = 1;
  std::vector<Tile> tiles_;
};

}  // namespace simhost
