#pragma once
// The paper's helper process (tallimo-paper): draws the receipt's paper with OpenGL for the app,
// which starts one per receipt and ends it when the receipt closes, so that the driver's code,
// threads and memory never enter the app. It reads the picture and the poses from its end of the
// socket pair (ReceiptPaperProtocol) and answers with frames in shared memory; it ends when the app
// closes the socket or dies.

namespace tallimo {

/// The helper's whole life. argv[1] is the app's process id: the helper ends at once when that is
/// no longer its parent. Its socket is descriptor ReceiptPaperProtocol::kSocketDescriptor.
int runReceiptPaperHelper(int argc, char** argv);

}  // namespace tallimo
