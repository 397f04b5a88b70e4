#include <gtest/gtest.h>

#include <sstream>

#include "FaceFit/IO.h"
#include "ModelWriter.h"
#include "TestSupport.h"

using FACEFIT::IO;

TEST(ReadMat, EightBitElementsAreCharacterCodes) {
  for (const char* text : {"1 4 0 1 0 1 1", "1 4 0 1011"}) {
    std::istringstream s(text);
    cv::Mat M;
    IO::ReadMat(s, M);
    ASSERT_EQ(M.type(), CV_8U);
    EXPECT_EQ(testsupport::Elements<uchar>(M), (std::vector<uchar>{49, 48, 49, 49})) << text;
  }
}
