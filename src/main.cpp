#include "ofMain.h"
#include "testApp.h"

int main() {
  ofSetupOpenGL(1920, 1200, OF_WINDOW);
  // "new testApp()" value-initialises: the object starts zero-filled.
  ofRunApp(new testApp());
  return 0;
}
