/* A program for the tests of starting programs: writes each of its
 * arguments after the program name, followed by a line feed, to the file
 * named by its first argument (written under a temporary name and renamed,
 * so a reader never sees half of it). */
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.part", argv[1]);
  FILE* file = fopen(temporary, "wb");
  if (file == NULL) return 1;
  for (int i = 2; i < argc; ++i) fprintf(file, "%s\n", argv[i]);
  if (fclose(file) != 0) return 1;
  return rename(temporary, argv[1]) == 0 ? 0 : 1;
}
