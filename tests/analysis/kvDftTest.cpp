// The edge-map spectrum against spectra worked out here: peaks of single
// frequencies, and a reference built from a direct transform.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>
#include <opencv2/core/core.hpp>

#include "TestSupport.h"
#include "kvDft.h"

namespace {

// 100 cos(2 pi (fx j / cols + fy i / rows)): one spatial frequency, no zero frequency.
cv::Mat Wave(int rows, int cols, int fx, int fy) {
  cv::Mat m(rows, cols, CV_32F);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++)
      m.at<float>(i, j) = 100 * std::cos(2 * M_PI * (double(fx) * j / cols + double(fy) * i / rows));
  return m;
}

// What the spectrum should be, computed without OpenCV's transform, resize or
// normalisation: a direct 2D DFT, log(1 + |F|) with the zero frequency moved
// to the middle, stretched to 0..1, squeezed to rows x rows by bilinear
// interpolation between pixel centres, then cut.
struct Reference {
  cv::Mat squeezed;  // before the cut
  cv::Mat cut;
  double sum = 0, varY = 0;
  float totalEnergy = 0;

  explicit Reference(const cv::Mat& src) {
    const int R = src.rows, C = src.cols;
    using cd = std::complex<double>;
    std::vector<cd> rowsDone(R * C), F(R * C);
    for (int i = 0; i < R; i++)
      for (int v = 0; v < C; v++) {
        cd acc = 0;
        for (int j = 0; j < C; j++) acc += double(src.at<float>(i, j)) * std::polar(1.0, -2 * M_PI * v * j / C);
        rowsDone[i * C + v] = acc;
      }
    for (int u = 0; u < R; u++)
      for (int v = 0; v < C; v++) {
        cd acc = 0;
        for (int i = 0; i < R; i++) acc += rowsDone[i * C + v] * std::polar(1.0, -2 * M_PI * u * i / R);
        F[u * C + v] = acc;
      }
    cv::Mat mag(R, C, CV_64F);
    for (int u = 0; u < R; u++)
      for (int v = 0; v < C; v++) mag.at<double>((u + R / 2) % R, (v + C / 2) % C) = std::log1p(std::abs(F[u * C + v]));
    double lo = mag.at<double>(0, 0), hi = lo;
    for (double x : testsupport::Elements<double>(mag)) lo = std::min(lo, x), hi = std::max(hi, x);
    mag = (mag - lo) / (hi - lo);

    squeezed.create(R, R, CV_64F);
    const double scale = double(C) / R;
    for (int y = 0; y < R; y++)
      for (int x = 0; x < R; x++) {
        const double sx = (x + 0.5) * scale - 0.5;
        const int x0 = int(std::floor(sx));
        const double w = sx - x0;
        squeezed.at<double>(y, x) = (1 - w) * mag.at<double>(y, x0) + w * mag.at<double>(y, std::min(x0 + 1, C - 1));
      }

    double mean = 0;
    for (double x : testsupport::Elements<double>(squeezed)) mean += x;
    mean /= R * R;
    cut = squeezed.clone();
    double sy = 0, syy = 0;
    for (int y = 0; y < R; y++)
      for (int x = 0; x < R; x++) {
        double& v = cut.at<double>(y, x);
        totalEnergy = float(totalEnergy + v);
        if (std::hypot(x - R / 2, y - R / 2) < 3 || v <= 1.5 * mean) v = 0;
        sum += v, sy += y * v, syy += double(y) * y * v;
      }
    varY = syy / sum - (sy / sum) * (sy / sum);
  }
};

double MaxAbsDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

}  // namespace

TEST(kvDft, ShiftExchangesDiagonalQuadrants) {
  cv::Mat m(4, 4, CV_64F);
  for (int k = 0; k < 16; k++) m.at<double>(k / 4, k % 4) = k;
  kvDft dft;
  dft.shiftDFT(m, m);
  EXPECT_EQ(testsupport::Elements<double>(m),
            (std::vector<double>{10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5}));
}

// Both patch sizes: unpadded, squeezed to 48 x 48, centre at (24, 24), and
// every feature as the reference computes it.
TEST(kvDft, MatchesADirectTransform) {
  for (cv::Size size : {cv::Size(64, 48), cv::Size(128, 48)}) {
    SCOPED_TRACE(size);
    cv::Mat src;
    testsupport::Texture(size.height, size.width, 7).convertTo(src, CV_32F);
    kvDft dft;
    dft.thrVarY = 100;
    dft.thrSum = 10;
    dft.setup(src);
    const Reference ref(src);

    EXPECT_EQ(dft.dftImage.size(), size) << "no padding";
    ASSERT_EQ(dft.magImage.size(), cv::Size(48, 48));
    EXPECT_LT(MaxAbsDiff(dft.magImage, ref.cut), 1e-6);
    for (int y = 22; y <= 26; y++)
      for (int x = 22; x <= 26; x++) EXPECT_EQ(dft.magImage.at<double>(y, x), 0) << x << ", " << y;
    // At distance exactly 3 a value survives when it is above the threshold.
    for (cv::Point p : {cv::Point(27, 24), cv::Point(21, 24), cv::Point(24, 27), cv::Point(24, 21)})
      EXPECT_NEAR(dft.magImage.at<double>(p), ref.cut.at<double>(p), 1e-6) << p;

    EXPECT_NEAR(dft.sum, ref.sum, 1e-6 * ref.sum);
    EXPECT_NEAR(dft.varY, ref.varY, 1e-6 * ref.varY);
    EXPECT_NEAR(dft.totalEnergy, ref.totalEnergy, 1e-5 * ref.totalEnergy);
    const double e = (ref.sum - 10) / 10 * -100;
    EXPECT_NEAR(dft.energyScore, e / ref.totalEnergy * 1000, 1e-4 * std::fabs(e / ref.totalEnergy * 1000));
    EXPECT_NEAR(dft.spreadScore, (ref.varY - 100) / 15 * 100, 1e-4);
  }
}

// One frequency along x puts its two peaks on the middle row, one along y on
// the middle column; after the squeeze each peak keeps the bilinear weight of
// the spectrum column it falls on.
TEST(kvDft, SingleFrequencyPeaks) {
  struct Case {
    int fx, fy;
    std::vector<cv::Point> peaks;
    double varY;
  };
  // Peak column 32 +- 8 of 64 lands at squeezed x 18 and 30 with weight 5/6;
  // column 32 itself at x 24, also with weight 5/6.
  const double w = 1 - ((30 + 0.5) * 64.0 / 48 - 0.5 - 40);
  for (const Case& c : {Case{8, 0, {{18, 24}, {30, 24}}, 0.0}, Case{0, 6, {{24, 18}, {24, 30}}, 36.0}}) {
    SCOPED_TRACE(testing::Message() << c.fx << ", " << c.fy);
    kvDft dft;
    dft.setup(Wave(48, 64, c.fx, c.fy));
    cv::Mat expected = cv::Mat::zeros(48, 48, CV_64F);
    for (cv::Point p : c.peaks) expected.at<double>(p) = w;
    // OpenCV places the squeezed pixels in single precision.
    EXPECT_LT(MaxAbsDiff(dft.magImage, expected), 1e-5);
    EXPECT_NEAR(dft.sum, 2 * w, 1e-5);
    EXPECT_NEAR(dft.varY, c.varY, 1e-6);
  }
}

// The two scores follow the calibrated levels: at the level 0, half of it
// +50 / totalEnergy x 1000; 15 units of spread above the level +100, 30 below -200.
TEST(kvDft, ScoresAgainstTheLevels) {
  const cv::Mat src = Wave(48, 64, 0, 6);
  kvDft dft;
  dft.setup(src);
  const double sum = dft.sum, varY = dft.varY;
  const float total = dft.totalEnergy;
  struct Case {
    double thrSum, thrVarY;
    float energy, spread;
  };
  for (const Case& c : {Case{sum, varY - 15, 0, 100}, Case{2 * sum, varY + 30, 50000 / total, -200}}) {
    dft.thrSum = c.thrSum;
    dft.thrVarY = c.thrVarY;
    dft.setup(src);
    EXPECT_NEAR(dft.energyScore, c.energy, 1e-3 * std::max(1.0f, c.energy));
    EXPECT_NEAR(dft.spreadScore, c.spread, 1e-3);
  }
  // Before any calibration the energy level is 0: no finite energy score.
  dft.thrSum = 0;
  dft.setup(src);
  EXPECT_FALSE(std::isfinite(dft.energyScore));
}

// A constant image has only the zero frequency, which the centre cut removes.
TEST(kvDft, ConstantImageIsCutToNothing) {
  kvDft dft;
  dft.thrSum = 1;
  dft.setup(cv::Mat(48, 64, CV_32F, cv::Scalar(255)));
  ASSERT_EQ(dft.magImage.size(), cv::Size(48, 48));
  EXPECT_EQ(cv::countNonZero(dft.magImage), 0);
  EXPECT_EQ(dft.sum, 0);
  EXPECT_TRUE(std::isnan(dft.varY));
  EXPECT_TRUE(std::isnan(dft.spreadScore));
}

// Sources the transform cannot take give no spectrum (and no endless
// centring loop); a single row is centred over empty blocks and cut to nothing.
TEST(kvDft, SourcesWithoutASpectrum) {
  for (const cv::Mat& src : {cv::Mat(48, 1, CV_32F, cv::Scalar(3)), cv::Mat(1, 1, CV_32F, cv::Scalar(3)), cv::Mat(),
                             cv::Mat(48, 64, CV_32FC3, cv::Scalar::all(3))}) {
    SCOPED_TRACE(testing::Message() << src.cols << " x " << src.rows << " x " << src.channels());
    kvDft dft;
    dft.setup(Wave(48, 64, 8, 0));
    testing::internal::CaptureStderr();
    dft.setup(src);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[ error ] kvDft: setup(): no spectrum"), std::string::npos);
    EXPECT_TRUE(dft.magImage.empty());
    EXPECT_EQ(dft.sum, 0);
    EXPECT_EQ(dft.totalEnergy, 0);
    EXPECT_TRUE(std::isnan(dft.varY));
    EXPECT_TRUE(std::isnan(dft.energyScore));
    EXPECT_TRUE(std::isnan(dft.spreadScore));
  }
  kvDft dft;
  dft.setup(Wave(1, 64, 8, 0));
  EXPECT_EQ(dft.magImage.size(), cv::Size(1, 1));
  EXPECT_EQ(dft.sum, 0);
  EXPECT_TRUE(std::isnan(dft.varY));
}
