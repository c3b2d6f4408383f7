// The board listing: fills the board table from both board libraries each time the board
// configuration dialog opens, and gives the texts of its board list.
#pragma once
#include <string>
#include <vector>

namespace korvane {

struct BoardListing {
  bool completed = false;
  std::vector<std::string> comboTexts;  // "Board No. %d : %s", entry k at position k
  std::string errorText;                // shown with "Error" when not empty
};

// Loads and frees both libraries through handles of its own; rebuilds the board table and its
// counts in state(), sets kbxFound and tq500Found.
BoardListing ListBoards();

}  // namespace korvane
