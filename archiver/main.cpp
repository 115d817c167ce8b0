// vokra: the command-line archiver.
#include "archiver/CommandLine.h"
#include "archiver/StartUp.h"

int main(int argc, char** argv) {
  vokra::startUp();
  vokra::runArchiver(argc, argv);
}
