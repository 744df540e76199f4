// One row of the table bench/run prints: appended to the file named by BENCH_TABLE when the
// benchmark runs under it, nothing otherwise.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline void append_bench_row(const std::string& figure, const std::string& target,
                             const std::string& measured, const std::string& ratio) {
  const char* path = std::getenv("BENCH_TABLE");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* table = std::fopen(path, "a")) {
    std::fprintf(table, "%s\t%s\t%s\t%s\n", figure.c_str(), target.c_str(), measured.c_str(),
                 ratio.c_str());
    std::fclose(table);
  }
}
