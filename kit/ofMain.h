#pragma once

// The whole kit.
#include "ofGLHeaders.h"

#include "ofMath.h"
#include "ofMatrix4x4.h"
#include "ofVec2f.h"
#include "ofVec3f.h"

#include "ofColor.h"
#include "ofRectangle.h"
#include "ofTypes.h"

#include "ofFileUtils.h"
#include "ofLog.h"
#include "ofThread.h"
#include "ofUtils.h"

#include "ofAppGLFWWindow.h"
#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofEvents.h"

#include "ofFbo.h"
#include "ofTexture.h"

#include "ofGraphics.h"
#include "ofImage.h"
#include "ofPixels.h"
#include "ofPolyline.h"
#include "ofTrueTypeFont.h"

#include "ofMesh.h"

#include "ofVideoGrabber.h"
