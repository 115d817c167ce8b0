// vokra: the command-line archiver.
#include "cli/CommandLine.h"
#include "cli/StartUp.h"

int main(int argc, char** argv) {
  vokra::startUp();
  return vokra::runArchiver(argc, argv);
}
