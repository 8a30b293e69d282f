// A stand-in for kez that ends as a crashed Windows program does: with the NTSTATUS of an
// access violation, 0xC0000005, as its exit status. The suite must report it bit for bit,
// as the negative 32-bit number -1073741819.
#include <windows.h>

int main() {
  ExitProcess(0xC0000005u);
}
