#pragma once
// Keyboard focus never lands out of sight. Qt scrolls a scroll area to a control only when Tab moves
// between two controls inside it; Tab (or Shift+Tab, a shortcut, the program) entering the area from
// outside, say from the sidebar, would leave its first stop scrolled away. Once installed, every
// scroll area of the application scrolls whatever inside it takes the focus that way into view;
// a click gives the focus to what is already under the pointer, and a window coming back to the
// front keeps the scroll the user left.
namespace tallimo {

/// Installs the behaviour for the whole application; further calls change nothing.
void keepFocusInView();

}  // namespace tallimo
