// SPDX-License-Identifier: Apache-2.0

// Writes qarvnode's manual page to <output>: the template's text
// with "@VERSION@" replaced by the version and the line "@OPTIONS@" by the
// options as the program defines them, help texts and defaults as its usage
// text shows them.
//
//   qarvnode_manual_page <template> <version> <output>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "nodeapp/nodeapp.h"
#include "program.h"

namespace {

void replaceAll(std::string& text, const std::string& marker, const std::string& value) {
  for (size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qarvnode_manual_page <template> <version> <output>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream page;
  page << in.rdbuf();
  if (!in) {
    std::cerr << "qarvnode_manual_page: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string text = page.str();
  const std::string options_line = "@OPTIONS@\n";
  if (text.find(options_line) == std::string::npos) {
    std::cerr << "qarvnode_manual_page: " << argv[1] << " has no line @OPTIONS@\n";
    return 1;
  }
  replaceAll(text, options_line, nodeapp::ManualOptions(qarvnode::kProgram));
  replaceAll(text, "@VERSION@", argv[2]);
  std::ofstream out(argv[3]);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "qarvnode_manual_page: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
