/* Loads the Intel HEX file named by its argument with simavr's reader
 * (libsimavr's read_ihex_chunks, which simavr loads a firmware with, and
 * which skips a line it cannot read) and prints how many bytes of data it
 * took: "loaded N bytes". Status 0 where the reader took the file at all. */
#include <simavr/sim_hex.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ihex_chunk_p chunks = NULL;
  const int count = read_ihex_chunks(argv[1], &chunks);
  if (count < 0) return 1;
  unsigned long bytes = 0;
  for (int i = 0; i < count; ++i) {
    bytes += chunks[i].size;
    free(chunks[i].data);
  }
  free(chunks);
  printf("loaded %lu bytes\n", bytes);
  return 0;
}
