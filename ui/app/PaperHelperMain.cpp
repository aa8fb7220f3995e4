// Entry of the receipt paper's helper process (tallimo-paper), which the app starts beside itself.
#include "ui/receipt/ReceiptPaperHelper.h"

int main(int argc, char** argv) { return tallimo::runReceiptPaperHelper(argc, argv); }
