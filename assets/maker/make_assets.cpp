// Draws every picture the windows use into one folder: the window backgrounds with their painted
// captions, the image buttons in four states, the badges, the switches, the program icon (PNG
// sizes and a 16 x 16 ICO) and the spinner's frames (ImageMagick turns them into the GIF).
//
//   lanling-make-assets <output folder> <spinner frames folder>
//
// Sizes follow the window tables; the drawing is ours. Colours: the brand green of the title
// strips, #A4B97F for frames, #F7F7F7 for the summary bar the labels sit on.
#include <qrencode.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <tuple>

namespace {

// The palette shared by all pictures; kBrand is the title-strip green, and its light and dark
// variants shade hover and pressed states and gradients.
const QColor kBrand(0x2D, 0x97, 0x80);
const QColor kBrandLight(0x3B, 0xAA, 0x91);
const QColor kBrandDark(0x23, 0x7A, 0x67);
const QColor kFrame(0xA4, 0xB9, 0x7F);
const QColor kHairline(0xDD, 0xE5, 0xDF);
const QColor kOutline(0xC6, 0xD1, 0xCA);
const QColor kPanelHead(0xF2, 0xF7, 0xF4);
const QColor kSummaryBar(0xF7, 0xF7, 0xF7);
const QColor kTextDark(0x33, 0x3D, 0x38);
const QColor kTextMid(0x5F, 0x6B, 0x65);
const QColor kTextSoft(0x96, 0xA0, 0x9B);
const QColor kDisabledFill(0xDA, 0xDE, 0xDC);
const QColor kDisabledText(0xA2, 0xA9, 0xA5);

// The four button states in the order Button writes them; Pick turns a state into a colour and
// Button turns it into a file-name suffix.
enum class State { kNormal, kHover, kPressed, kDisabled };
constexpr std::array kStates{State::kNormal, State::kHover, State::kPressed, State::kDisabled};

// The output folder, set once by main before any drawing; Save, SaveIco and Icons put every file
// under it.
QString g_out;

// Sets an exact pixel size rather than a point size, so caption sizes match the window tables
// whatever the screen's DPI.
QFont Face(int pixel_size, bool bold = false) {
  QFont font(QStringLiteral("WenQuanYi Micro Hei"));
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

// Premultiplied ARGB is the format QPainter draws into fastest; Save converts to straight ARGB
// before writing.
QImage Canvas(int width, int height, const QColor& fill) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(fill);
  return image;
}

// A failed write prints the full path and exits with status 1 at once, leaving the files written
// so far in place.
void Save(const QImage& image, const QString& name) {
  const QString path = g_out + QLatin1Char('/') + name;
  if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::exit(1);
  }
}

// Every painter here gets these hints right after it is made; QrCode turns antialiasing off again
// for its modules.
void Smooth(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
}

void Text(QPainter& p, const QRectF& box, const QString& text, const QColor& color, int px,
          int flags = Qt::AlignLeft | Qt::AlignVCenter, bool bold = false) {
  // Saving and restoring keeps the font and pen from leaking into the caller's later drawing;
  // every helper below follows the same pattern.
  p.save();
  p.setFont(Face(px, bold));
  p.setPen(color);
  p.drawText(box, flags, text);
  p.restore();
}

// Fills with no outline; a radius of 0 or less gives square corners.
void Fill(QPainter& p, const QRectF& box, const QColor& color, qreal radius = 0) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  if (radius > 0) {
    p.drawRoundedRect(box, radius, radius);
  } else {
    p.drawRect(box);
  }
  p.restore();
}

// A 1-px line frame on the pixel grid: `box` names the outermost pixels it covers.
void Frame(QPainter& p, const QRect& box, const QColor& color, qreal radius = 0,
           const QColor& fill = Qt::transparent) {
  p.save();
  p.setPen(QPen(color, 1));
  p.setBrush(fill);
  // The half-pixel inset puts the 1-px pen on whole pixels: QRect(17, 37, 107, 106) becomes a line
  // from 17.5 to 123.5, covering exactly columns 17 and 123.
  const QRectF line = QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5);
  if (radius > 0) {
    p.drawRoundedRect(line, radius, radius);
  } else {
    p.drawRect(line);
  }
  p.restore();
}

// Callers pass coordinates ending in .5 so the 1-px line fills one pixel row instead of blending
// over two.
void Rule(QPainter& p, QPointF from, QPointF to, const QColor& color = kHairline) {
  p.save();
  p.setPen(QPen(color, 1));
  p.drawLine(from, to);
  p.restore();
}

// ---- Glyphs --------------------------------------------------------------------------------

// The bell of the logo, drawn in a square of side `size` centred on `c`.
void Bell(QPainter& p, QPointF c, qreal size, const QColor& color) {
  // u is half the side, so the path works in -1..1 units: the body spans x -0.80..0.80 and y
  // -0.74..0.50, the clapper ball sits below at 0.68 and the knob above at -0.80.
  const qreal u = size / 2;
  auto at = [&](qreal x, qreal y) { return QPointF(c.x() + x * u, c.y() + y * u); };
  QPainterPath body;
  body.moveTo(at(-0.80, 0.50));
  body.cubicTo(at(-0.58, 0.32), at(-0.62, 0.05), at(-0.60, -0.15));
  body.cubicTo(at(-0.56, -0.62), at(-0.28, -0.74), at(0, -0.74));
  body.cubicTo(at(0.28, -0.74), at(0.56, -0.62), at(0.60, -0.15));
  body.cubicTo(at(0.62, 0.05), at(0.58, 0.32), at(0.80, 0.50));
  body.closeSubpath();
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(body);
  p.drawEllipse(at(0, 0.68), 0.20 * u, 0.20 * u);
  p.drawEllipse(at(0, -0.80), 0.11 * u, 0.11 * u);
  p.restore();
}

// The logo on a title strip: a white bell with two sound waves.
void Logo(QPainter& p, QPointF c, qreal size) {
  // The bell is scaled to 80 % and moved left by a tenth of the size to leave room for the waves
  // on the right; for size 24 at (17, 17) its centre lands at (14.6, 17).
  Bell(p, c - QPointF(size * 0.10, 0), size * 0.80, Qt::white);
  p.save();
  // The translucent white pen is at least 1.2 px wide and otherwise size / 14.
  p.setPen(QPen(QColor(255, 255, 255, 200), std::max(1.2, size / 14), Qt::SolidLine, Qt::RoundCap));
  for (qreal r : {size * 0.42, size * 0.58}) {
    const QRectF arc(c.x() - size * 0.10 - r, c.y() - r, 2 * r, 2 * r);
    // Qt arc angles are sixteenths of a degree counted anticlockwise from three o'clock, so each
    // wave runs from -35 to +35 degrees around the bell's shifted centre.
    p.drawArc(arc, -35 * 16, 70 * 16);
  }
  p.restore();
}

// Two diagonals through c, each reaching `half` out along both axes, with round caps.
void Cross(QPainter& p, QPointF c, qreal half, const QColor& color, qreal width) {
  p.save();
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c + QPointF(-half, -half), c + QPointF(half, half));
  p.drawLine(c + QPointF(-half, half), c + QPointF(half, -half));
  p.restore();
}

// A two-segment check mark scaled by s around c; the round join keeps the bend from spiking at
// heavy pen widths.
void Tick(QPainter& p, QPointF c, qreal s, const QColor& color, qreal width) {
  p.save();
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath path;
  path.moveTo(c + QPointF(-0.55 * s, 0.02 * s));
  path.lineTo(c + QPointF(-0.15 * s, 0.42 * s));
  path.lineTo(c + QPointF(0.58 * s, -0.40 * s));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.restore();
}

// Walks 16 angular slots of pi / 8 each, centred on i * pi / 8; even slots lie on radius r (teeth)
// and odd ones on 0.74 r (gaps), and joining each slot's two corner points to the previous slot's
// makes the radial steps between them.
void Gear(QPainter& p, QPointF c, qreal r, const QColor& color) {
  QPainterPath gear;
  constexpr int kTeeth = 8;
  for (int i = 0; i < kTeeth * 2; ++i) {
    const qreal a0 = (i - 0.5) * M_PI / kTeeth;
    const qreal a1 = (i + 0.5) * M_PI / kTeeth;
    const qreal rr = (i % 2 == 0) ? r : r * 0.74;
    const QPointF p0 = c + QPointF(std::cos(a0) * rr, std::sin(a0) * rr);
    const QPointF p1 = c + QPointF(std::cos(a1) * rr, std::sin(a1) * rr);
    if (i == 0)
      gear.moveTo(p0);
    else
      gear.lineTo(p0);
    gear.lineTo(p1);
  }
  gear.closeSubpath();
  // The hub is a second subpath; the odd-even rule leaves it as a hole instead of filling it.
  gear.addEllipse(c, r * 0.32, r * 0.32);
  gear.setFillRule(Qt::OddEvenFill);
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(gear);
  p.restore();
}

void PenIcon(QPainter& p, QPointF c, qreal s, const QColor& color) {
  p.save();
  // The pen is drawn upright in local coordinates with its nib toward +y; rotating the painter by
  // -45 degrees turns that nib toward the lower right.
  p.translate(c);
  p.rotate(-45);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawRoundedRect(QRectF(-0.2 * s, -0.7 * s, 0.4 * s, 1.05 * s), 0.08 * s, 0.08 * s);
  QPainterPath nib;
  nib.moveTo(-0.2 * s, 0.42 * s);
  nib.lineTo(0.2 * s, 0.42 * s);
  nib.lineTo(0, 0.78 * s);
  nib.closeSubpath();
  p.drawPath(nib);
  p.restore();
}

// An open bracket for the door on the left and an arrow leaving it to the right; the pen is at
// least 1.4 px wide.
void ExitIcon(QPainter& p, QPointF c, qreal s, const QColor& color) {
  p.save();
  p.setPen(QPen(color, std::max(1.4, s * 0.14), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath door;
  door.moveTo(c + QPointF(0.05 * s, -0.55 * s));
  door.lineTo(c + QPointF(-0.55 * s, -0.55 * s));
  door.lineTo(c + QPointF(-0.55 * s, 0.55 * s));
  door.lineTo(c + QPointF(0.05 * s, 0.55 * s));
  p.drawPath(door);
  p.drawLine(c + QPointF(-0.15 * s, 0), c + QPointF(0.62 * s, 0));
  QPainterPath head;
  head.moveTo(c + QPointF(0.35 * s, -0.27 * s));
  head.lineTo(c + QPointF(0.62 * s, 0));
  head.lineTo(c + QPointF(0.35 * s, 0.27 * s));
  p.drawPath(head);
  p.restore();
}

// Two mirrored cubic curves run from the bottom tip at 0.45 s up to the notch at -0.3 s.
void Heart(QPainter& p, QPointF c, qreal s, const QColor& color) {
  QPainterPath heart;
  heart.moveTo(c + QPointF(0, 0.45 * s));
  heart.cubicTo(c + QPointF(-0.9 * s, -0.1 * s), c + QPointF(-0.45 * s, -0.85 * s),
                c + QPointF(0, -0.3 * s));
  heart.cubicTo(c + QPointF(0.45 * s, -0.85 * s), c + QPointF(0.9 * s, -0.1 * s),
                c + QPointF(0, 0.45 * s));
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(heart);
  p.restore();
}

// A round globe, a tapering neck and two shrinking base bars, all in one fill colour.
void LightBulb(QPainter& p, QPointF c, qreal s, const QColor& color) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(c + QPointF(0, -0.18 * s), 0.42 * s, 0.42 * s);
  QPainterPath neck;
  neck.moveTo(c + QPointF(-0.26 * s, 0.05 * s));
  neck.lineTo(c + QPointF(0.26 * s, 0.05 * s));
  neck.lineTo(c + QPointF(0.18 * s, 0.40 * s));
  neck.lineTo(c + QPointF(-0.18 * s, 0.40 * s));
  neck.closeSubpath();
  p.drawPath(neck);
  p.drawRoundedRect(QRectF(c.x() - 0.17 * s, c.y() + 0.46 * s, 0.34 * s, 0.10 * s), 1, 1);
  p.drawRoundedRect(QRectF(c.x() - 0.12 * s, c.y() + 0.60 * s, 0.24 * s, 0.09 * s), 1, 1);
  p.restore();
}

// The mouth is the 30..150-degree part of a flattened ellipse below the eyes, its upper arc, so it
// bends down into a frown.
void SadFace(QPainter& p, QPointF c, qreal r, const QColor& color) {
  p.save();
  p.setPen(QPen(color, r * 0.12, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r, r);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(c + QPointF(-0.36 * r, -0.22 * r), 0.11 * r, 0.13 * r);
  p.drawEllipse(c + QPointF(0.36 * r, -0.22 * r), 0.11 * r, 0.13 * r);
  p.setPen(QPen(color, r * 0.10, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const qreal m = 0.42 * r;
  p.drawArc(QRectF(c.x() - m, c.y() + 0.30 * r, 2 * m, 2 * m * 0.8), 30 * 16, 120 * 16);
  p.restore();
}

// A filled disc with a white bar and dot painted over it.
void Exclamation(QPainter& p, QPointF c, qreal r, const QColor& color) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(c, r, r);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(c.x() - 0.12 * r, c.y() - 0.58 * r, 0.24 * r, 0.72 * r), 0.1 * r,
                    0.1 * r);
  p.drawEllipse(c + QPointF(0, 0.42 * r), 0.14 * r, 0.14 * r);
  p.restore();
}

// The disc shades from kBrandLight at its top to kBrand at its bottom, then carries a white shaft
// and an open chevron.
void UpArrowBadge(QPainter& p, QPointF c, qreal r) {
  p.save();
  QLinearGradient shade(c - QPointF(0, r), c + QPointF(0, r));
  shade.setColorAt(0, kBrandLight);
  shade.setColorAt(1, kBrand);
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  p.drawEllipse(c, r, r);
  p.setPen(QPen(Qt::white, r * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(c + QPointF(0, 0.5 * r), c + QPointF(0, -0.45 * r));
  QPainterPath head;
  head.moveTo(c + QPointF(-0.38 * r, -0.08 * r));
  head.lineTo(c + QPointF(0, -0.48 * r));
  head.lineTo(c + QPointF(0.38 * r, -0.08 * r));
  p.setBrush(Qt::NoBrush);
  p.drawPath(head);
  p.restore();
}

// ---- Shared window parts -------------------------------------------------------------------

// The green strip: 34 px high; `title` beside the logo when the picture carries it.
void TitleStrip(QPainter& p, int width, const QString& title, bool logo = true) {
  // Solid: the main window's title label paints the same green over it.
  Fill(p, QRectF(0, 0, width, 34), kBrand);
  // The logo centred at (17, 17) fills the strip's left 34-px square; the title box starts right
  // after it at x 34 and ends 46 px before the right edge.
  if (logo) Logo(p, QPointF(17, 17), 24);
  if (!title.isEmpty()) Text(p, QRectF(34, 0, width - 80, 34), title, Qt::white, 14);
}

// A thin border below the strip so a window stands out on a white desktop even without its shadow.
void WindowBorder(QPainter& p, int width, int height) {
  // The sides start at y 34, under the strip, so the green gets no outline; the 0.5 offsets put
  // each line on the outermost pixel column or the last row.
  p.save();
  p.setPen(QPen(kOutline, 1));
  p.drawLine(QPointF(0.5, 34), QPointF(0.5, height - 0.5));
  p.drawLine(QPointF(width - 0.5, 34), QPointF(width - 0.5, height - 0.5));
  p.drawLine(QPointF(0, height - 0.5), QPointF(width, height - 0.5));
  p.restore();
}

// ---- Image buttons -------------------------------------------------------------------------

using ButtonPainter = std::function<void(QPainter&, const QRectF&, State)>;

// Writes <stem>.png, <stem>_hover.png, <stem>_pressed.png and <stem>_disabled.png.
void Button(const QString& stem, int width, int height, const QColor& under,
            const ButtonPainter& draw) {
  // Each state gets a fresh canvas filled with `under`, the colour the button sits on, so
  // antialiased rounded corners blend into that colour rather than into transparency.
  for (State state : kStates) {
    QImage image = Canvas(width, height, under);
    QPainter p(&image);
    Smooth(p);
    draw(p, QRectF(0, 0, width, height), state);
    // Ends the painter before Save reads the image, so all drawing is in it.
    p.end();
    // The normal state keeps the bare stem: main_close gives main_close.png, main_close_hover.png,
    // main_close_pressed.png and main_close_disabled.png.
    QString name = stem;
    if (state == State::kHover) name += QStringLiteral("_hover");
    if (state == State::kPressed) name += QStringLiteral("_pressed");
    if (state == State::kDisabled) name += QStringLiteral("_disabled");
    Save(image, name + QStringLiteral(".png"));
  }
}

// Normal leaves the switch and falls through to the final return.
QColor Pick(State state, const QColor& normal, const QColor& hover, const QColor& pressed,
            const QColor& disabled) {
  switch (state) {
    case State::kHover:
      return hover;
    case State::kPressed:
      return pressed;
    case State::kDisabled:
      return disabled;
    case State::kNormal:
      break;
  }
  return normal;
}

// A cross or dash on the green strip; hover lightens it, the close cross turns red.
void StripButton(const QString& stem, int size, bool close) {
  // The canvas is kBrand so the square merges with the strip; hover and pressed add a rounded
  // highlight inset 2 px, opaque reds for the close cross, translucent white or black tints for
  // the dash.
  Button(stem, size, size, kBrand, [&](QPainter& p, const QRectF& r, State s) {
    const QColor hover = close ? QColor(0xE2, 0x5B, 0x4E) : QColor(255, 255, 255, 46);
    const QColor pressed = close ? QColor(0xC2, 0x45, 0x3A) : QColor(0, 0, 0, 40);
    if (s == State::kHover || s == State::kPressed) {
      Fill(p, r.adjusted(2, 2, -2, -2), s == State::kHover ? hover : pressed, 4);
    }
    const QColor ink = s == State::kDisabled ? QColor(255, 255, 255, 110) : Qt::white;
    const QPointF c = r.center();
    // For the 24-px buttons half is 4.8 px; for the 33-px dialog close it is 6.6 px.
    const qreal half = size * 0.20;
    if (close) {
      Cross(p, c, half, ink, 1.8);
    } else {
      p.save();
      p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
      // The extra half pixel puts the dash on the middle of a pixel row: 12.5 for a 24-px button.
      p.drawLine(c + QPointF(-half, 0.5), c + QPointF(half, 0.5));
      p.restore();
    }
  });
}

// A filled rounded button with its caption, e.g. 确定 on green.
void SolidButton(const QString& stem, int w, int h, const QString& caption, const QColor& base,
                 const QColor& hover, const QColor& pressed, int px, const QColor& under) {
  Button(stem, w, h, under, [&](QPainter& p, const QRectF& r, State s) {
    const QColor fill = Pick(s, base, hover, pressed, kDisabledFill);
    // The half-pixel inset keeps the antialiased rounded edge inside the canvas.
    Fill(p, r.adjusted(0.5, 0.5, -0.5, -0.5), fill, 4);
    const QColor ink = s == State::kDisabled ? kDisabledText : Qt::white;
    // The caption drops 1 px when pressed; the disabled state always uses the grey fill and grey
    // text, whatever `base` is.
    Text(p, r.translated(0, s == State::kPressed ? 1 : 0), caption, ink, px, Qt::AlignCenter);
  });
}

// An outlined button for the secondary choice (取消, 关闭).
void OutlineButton(const QString& stem, int w, int h, const QString& caption, int px,
                   const QColor& under) {
  Button(stem, w, h, under, [&](QPainter& p, const QRectF& r, State s) {
    const QColor fill = Pick(s, Qt::white, QColor(0xF0, 0xF7, 0xF4), QColor(0xE1, 0xEF, 0xEA),
                             QColor(0xF4, 0xF5, 0xF4));
    const QColor line = Pick(s, kOutline, kBrand, kBrandDark, kHairline);
    const QColor ink = Pick(s, kTextMid, kBrand, kBrandDark, kDisabledText);
    // Frame fills and outlines in one call; r.toRect() is the whole canvas, so the outline runs
    // along the outermost pixels.
    Frame(p, r.toRect(), line, 4, fill);
    Text(p, r.translated(0, s == State::kPressed ? 1 : 0), caption, ink, px, Qt::AlignCenter);
  });
}

// A side-panel button: icon and caption on a pale green face.
void SideButton(const QString& stem, const QString& caption,
                const std::function<void(QPainter&, QPointF, const QColor&)>& icon) {
  // A 127 x 25 canvas: the icon is centred at x 24 and the caption box starts at x 40, both 1 px
  // lower when pressed; the icon receives the state's colour so it tints with the frame.
  Button(stem, 127, 25, Qt::white, [&](QPainter& p, const QRectF& r, State s) {
    const QColor fill = Pick(s, QColor(0xF3, 0xF8, 0xF5), QColor(0xE4, 0xF2, 0xEC),
                             QColor(0xD2, 0xE9, 0xE0), QColor(0xF4, 0xF5, 0xF4));
    const QColor line = Pick(s, QColor(0xD6, 0xE5, 0xDC), kBrandLight, kBrand, kHairline);
    const QColor ink = Pick(s, kBrand, kBrandDark, kBrandDark, kDisabledText);
    Frame(p, r.toRect(), line, 4, fill);
    const qreal shift = s == State::kPressed ? 1 : 0;
    icon(p, QPointF(24, 12.5 + shift), ink);
    Text(p, QRectF(40, shift, 80, 25), caption, s == State::kDisabled ? kDisabledText : kTextDark,
         13);
  });
}

// One stem per switch position, each written in all four states. The track is 31 x 16 with radius
// 8, and the knob of radius 6 sits 2 px inside one end: centre x 9 when off, 24 when on, y 10.
void Switch(const QString& stem, bool on) {
  Button(stem, 33, 20, Qt::white, [&](QPainter& p, const QRectF& r, State s) {
    const QColor on_fill = Pick(s, kBrand, kBrandLight, kBrandDark, QColor(0xA9, 0xD3, 0xC8));
    const QColor off_fill = Pick(s, QColor(0xC5, 0xCB, 0xC8), QColor(0xB3, 0xBB, 0xB7),
                                 QColor(0xA0, 0xA8, 0xA4), QColor(0xE3, 0xE6, 0xE4));
    const QRectF track = r.adjusted(1, 2, -1, -2);
    Fill(p, track, on ? on_fill : off_fill, track.height() / 2);
    const qreal knob_r = track.height() / 2 - 2;
    const qreal knob_x = on ? track.right() - 2 - knob_r : track.left() + 2 + knob_r;
    p.save();
    p.setPen(Qt::NoPen);
    // A faint disc 0.6 px lower, drawn first, so the knob covers all of it but a thin shadow at
    // its lower edge.
    p.setBrush(QColor(0, 0, 0, 30));
    p.drawEllipse(QPointF(knob_x, r.center().y() + 0.6), knob_r, knob_r);
    p.setBrush(s == State::kDisabled ? QColor(0xFA, 0xFA, 0xFA) : Qt::white);
    p.drawEllipse(QPointF(knob_x, r.center().y()), knob_r, knob_r);
    p.restore();
  });
}

// A 15 x 15 picture on white: a green disc with a tick or a red disc with a cross; radius 7 on a
// 14-px box makes a full circle. `name` must carry .png, since Save adds no extension.
void Badge(const QString& name, bool tick) {
  QImage image = Canvas(15, 15, Qt::white);
  QPainter p(&image);
  Smooth(p);
  const QColor color = tick ? QColor(0x1F, 0xAA, 0x59) : QColor(0xE0, 0x3E, 0x36);
  Fill(p, QRectF(0.5, 0.5, 14, 14), color, 7);
  if (tick) {
    Tick(p, QPointF(7.5, 7.6), 7.6, Qt::white, 1.9);
  } else {
    Cross(p, QPointF(7.5, 7.5), 3.0, Qt::white, 1.9);
  }
  p.end();
  Save(image, name);
}

// ---- The program icon -----------------------------------------------------------------------

QImage Icon(int size) {
  // Starts transparent, so only the rounded square is opaque.
  QImage image = Canvas(size, size, Qt::transparent);
  QPainter p(&image);
  Smooth(p);
  const qreal s = size;
  QLinearGradient shade(0, 0, 0, s);
  shade.setColorAt(0, kBrandLight);
  shade.setColorAt(1, kBrandDark);
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  // At 16 px the square fills the canvas edge to edge; larger sizes keep a 4 % margin, about 2.56
  // px at 64. Corners are rounded at 22 % of the size.
  const qreal inset = size <= 16 ? 0 : s * 0.04;
  p.drawRoundedRect(QRectF(inset, inset, s - 2 * inset, s - 2 * inset), s * 0.22, s * 0.22);
  // Below 32 px only a larger bell is drawn; from 32 up the bell shrinks and moves up-left to make
  // room for a coin centred at 72 % of the size with radius 17 %.
  if (size < 32) {
    Bell(p, QPointF(s * 0.5, s * 0.53), s * 0.72, Qt::white);
  } else {
    // Room for the coin that says what the bell rings for.
    Bell(p, QPointF(s * 0.45, s * 0.48), s * 0.62, Qt::white);
    const QPointF coin(s * 0.72, s * 0.72);
    p.setPen(QPen(kBrandDark, s * 0.03));
    p.setBrush(QColor(0xF6, 0xB9, 0x2B));
    p.drawEllipse(coin, s * 0.17, s * 0.17);
    // The font size is 22 % of the size, truncated: 7 px at 32, 56 px at 256.
    Text(p, QRectF(coin.x() - s * 0.17, coin.y() - s * 0.17, s * 0.34, s * 0.34),
         QStringLiteral("¥"), Qt::white, static_cast<int>(s * 0.22), Qt::AlignCenter, true);
  }
  p.end();
  return image;
}

// One 16 x 16 image, 32 bits per pixel, stored as a bitmap (not PNG) inside the ICO:
// 6 + 16 + 40 + 16*16*4 + 16*4 = 1150 bytes.
void SaveIco(const QImage& icon, const QString& name) {
  // Writes the ICO header (6 bytes), one directory entry (16), then a BITMAPINFOHEADER, the pixels
  // and the AND mask.
  const QImage argb = icon.convertToFormat(QImage::Format_ARGB32);
  QByteArray bytes;
  // Low byte first, because ICO and bitmap fields are little-endian; u32 builds on it the same
  // way.
  auto u16 = [&](int v) {
    bytes.append(static_cast<char>(v & 0xFF));
    bytes.append(static_cast<char>((v >> 8) & 0xFF));
  };
  auto u32 = [&](int v) {
    u16(v & 0xFFFF);
    u16((v >> 16) & 0xFFFF);
  };
  // The mask written below takes n * 4 bytes, n rows of 4 bytes each, which is one 32-bit-padded
  // row for widths up to 32; the icon written here is 16 wide.
  const int n = argb.width();
  // For n = 16: 40 + 1024 + 64 = 1128 bytes of image data.
  const int image_bytes = 40 + n * n * 4 + n * 4;
  u16(0);
  u16(1);
  u16(1);  // reserved, type icon, one image
  // Width and height as single bytes (16 each here), then colour count 0 and a reserved 0.
  bytes.append(static_cast<char>(n));
  bytes.append(static_cast<char>(n));
  bytes.append('\0');
  bytes.append('\0');  // no palette, reserved
  u16(1);
  u16(32);
  u32(image_bytes);
  // The image data begins right after the 6-byte header and the one 16-byte entry.
  u32(6 + 16);  // planes, bits, size, offset
  u32(40);
  u32(n);
  // For a 16-px icon this is 32: the colour rows plus the mask rows.
  u32(n * 2);
  u16(1);
  u16(32);  // BITMAPINFOHEADER: height counts the mask
  // Compression 0 means uncompressed; the image size is n * n * 4, and the resolution and palette
  // fields stay 0.
  u32(0);
  u32(n * n * 4);
  u32(0);
  u32(0);
  u32(0);
  u32(0);
  // Bitmap rows run bottom-up, so y counts down from the last row; each pixel goes out as blue,
  // green, red, alpha.
  for (int y = n - 1; y >= 0; --y) {
    for (int x = 0; x < n; ++x) {
      const QRgb px = argb.pixel(x, y);
      bytes.append(static_cast<char>(qBlue(px)));
      bytes.append(static_cast<char>(qGreen(px)));
      bytes.append(static_cast<char>(qRed(px)));
      bytes.append(static_cast<char>(qAlpha(px)));
    }
  }
  bytes.append(QByteArray(n * 4, '\0'));  // AND mask: rows padded to 32 bits, all see-through
  QFile file(g_out + QLatin1Char('/') + name);
  // An open failure or a short write exits with status 1; this message names the file without its
  // folder.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
    std::exit(1);
  }
}

// ---- The spinner ----------------------------------------------------------------------------

// 18 frames of an arc that turns 20 degrees per frame. The windows scale the 64 x 64 picture
// down into 24-pixel-high boxes, so the strokes are thick; the smooth scaling softens the edges
// the GIF's one-bit transparency leaves.
void SpinnerFrames(const QString& folder) {
  // A folder that cannot be made shows up as the first frame's write error.
  QDir().mkpath(folder);
  for (int i = 0; i < 18; ++i) {
    QImage image = Canvas(64, 64, Qt::transparent);
    QPainter p(&image);
    Smooth(p);
    // A 48-px circle centred at (32, 32); the 7-px pen reaches 3.5 px beyond it, leaving 4.5 px to
    // each edge.
    const QRectF ring(32 - 24, 32 - 24, 48, 48);
    // The pale full ring is drawn before the rotation, as the fixed track under the moving arc.
    p.setPen(QPen(QColor(0xDD, 0xEB, 0xE5), 7));
    p.drawEllipse(ring);
    // Rotates about the canvas centre, 20 degrees more each frame; 18 × 20 = 360, so frame 17
    // leads back into frame 0.
    p.translate(32, 32);
    p.rotate(i * 20.0);
    p.translate(-32, -32);
    // The gradient is made under the rotation, so it turns with the arc. It runs from angle 0 and
    // the arc covers 0..120 degrees, a third of the circle, so stops 0 and 0.34 shade the arc and
    // the stop at 0.35 switches to the track colour just past its end.
    QConicalGradient sweep(QPointF(32, 32), 0);
    sweep.setColorAt(0, kBrand);
    sweep.setColorAt(0.34, kBrandLight);
    sweep.setColorAt(0.35, QColor(0xDD, 0xEB, 0xE5));
    p.setPen(QPen(QBrush(sweep), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, 0, 120 * 16);
    p.end();
    // Zero-padded to two digits, frame_00.png to frame_17.png, so the files sort in playback
    // order.
    const QString path = folder + QStringLiteral("/frame_%1.png").arg(i, 2, 10, QLatin1Char('0'));
    if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      std::exit(1);
    }
  }
}

// A window picture: white, drawn by `body`, with the border below the strip.
void WindowPicture(const QString& name, int width, int height,
                   const std::function<void(QPainter&)>& body) {
  // The body draws first and the border last, so the side and bottom lines stay on top of anything
  // the body painted up to the edge.
  QImage image = Canvas(width, height, Qt::white);
  QPainter p(&image);
  Smooth(p);
  body(p);
  WindowBorder(p, width, height);
  p.end();
  Save(image, name);
}

// ---- Windows --------------------------------------------------------------------------------

// Column captions sit over the list's visible columns (55, 140, hidden, hidden, 85, 97).
void MainWindow() {
  WindowPicture(QStringLiteral("main_window.png"), 579, 613, [](QPainter& p) {
    // No title text; only the logo is painted on the strip.
    TitleStrip(p, 579, {});

    // The QR code's square with scan corners; the code itself covers (21, 40) 99 x 99.
    Frame(p, QRect(17, 37, 107, 106), kHairline, 5);
    p.save();
    // Scan-corner marks: 2-px kFrame lines reaching 12 px along both edges from each corner of a
    // rect 2 px inside the hairline frame.
    p.setPen(QPen(kFrame, 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF q(19, 39, 103, 102);
    constexpr qreal kArm = 12;
    // dx and dy point each arm inward: +1 from the left and top corners, -1 from the right and
    // bottom ones.
    for (auto [corner, dx, dy] : {std::tuple{q.topLeft(), 1, 1},
                                  {q.topRight(), -1, 1},
                                  {q.bottomLeft(), 1, -1},
                                  {q.bottomRight(), -1, -1}}) {
      p.drawLine(corner, corner + QPointF(dx * kArm, 0));
      p.drawLine(corner, corner + QPointF(0, dy * kArm));
    }
    p.restore();

    // The nickname frame and the summary bar under it.
    Frame(p, QRect(125, 78, 435, 30), kFrame, 4);
    // The label sits at the left end of the nickname frame, inset 8 px from its edge.
    Text(p, QRectF(133, 82, 40, 24), QStringLiteral("昵称："), kTextMid, 13);
    Fill(p, QRectF(125, 112, 435, 24), kSummaryBar, 3);

    // The payment list: its frame, the caption row above the list and the column rules.
    Frame(p, QRect(20, 160, 397, 285), kFrame, 4);
    // The caption row sits inside the frame's 1-px line, 395 px wide from x 21 and 29 high, with a
    // hairline under it at y 190.5.
    Fill(p, QRectF(21, 161, 395, 29), kPanelHead);
    Rule(p, QPointF(21, 190.5), QPointF(416, 190.5));
    struct Column {
      int left;
      int width;
      const char* caption;
    };
    // Each left is the previous left plus its width: 21 + 55 = 76, 76 + 140 = 216, 216 + 85 = 301.
    const std::array<Column, 4> columns{
        {{21, 55, "订单"}, {76, 140, "到账时间"}, {216, 85, "收款状态"}, {301, 97, "收款金额"}}};
    for (const Column& c : columns) {
      // Captions start 6 px inside their column and are drawn bold.
      Text(p, QRectF(c.left + 6, 161, c.width - 6, 29), QString::fromUtf8(c.caption), kTextDark, 13,
           Qt::AlignLeft | Qt::AlignVCenter, true);
    }
    p.save();
    p.setPen(QPen(kHairline, 1));
    // Short separators at the three inner column boundaries, 6 px clear of the caption row's top
    // (161) and bottom (190).
    for (int x : {76, 216, 301}) p.drawLine(QPointF(x + 0.5, 167), QPointF(x + 0.5, 184));
    p.restore();

    // The side panel 其它 with its three buttons at 197, 230 and 264, and the hot-key hint.
    Frame(p, QRect(423, 160, 137, 285), kFrame, 4);
    Fill(p, QRectF(424, 161, 135, 29), kPanelHead);
    p.save();
    p.setPen(QPen(kHairline, 1));
    p.drawLine(QPointF(424, 190.5), QPointF(559, 190.5));
    // The second hairline divides the buttons from the hot-key hint below it.
    p.drawLine(QPointF(433, 376.5), QPointF(550, 376.5));
    p.restore();
    // A 3 x 13 brand-green accent bar before the panel caption.
    Fill(p, QRectF(431, 169, 3, 13), kBrand, 1.5);
    Text(p, QRectF(440, 161, 100, 29), QStringLiteral("其它"), kTextDark, 13,
         Qt::AlignLeft | Qt::AlignVCenter, true);
    Text(p, QRectF(433, 382, 120, 18), QStringLiteral("快捷键"), kTextSoft, 12);
    Text(p, QRectF(433, 400, 120, 18), QStringLiteral("Alt+Z  显示程序"), kTextSoft, 12);
    Text(p, QRectF(433, 418, 120, 18), QStringLiteral("Alt+X  隐藏程序"), kTextSoft, 12);

    // The notice bar behind the version-check line.
    Fill(p, QRectF(20, 487, 540, 35), QColor(0xF3, 0xF5, 0xF4), 5);
    // Centred vertically in the 35-px bar: 487 + 17.5 = 504.5.
    Exclamation(p, QPointF(39, 504.5), 8, kBrand);

    // A quiet reminder in the free band, then the status strip along the bottom edge.
    Text(p, QRectF(20, 536, 540, 28), QStringLiteral("到账后自动语音播报金额，请保持本程序在线"),
         kTextSoft, 12, Qt::AlignCenter);
    // The status strip covers y 580..613, 33 px, with a hairline as its top edge.
    Fill(p, QRectF(0, 580, 579, 33), QColor(0xF4, 0xF8, 0xF6));
    Rule(p, QPointF(0, 580.5), QPointF(579, 580.5));
  });
}

void DisclaimerWindow() {
  WindowPicture(QStringLiteral("disclaimer_window.png"), 406, 223, [](QPainter& p) {
    TitleStrip(p, 406, QStringLiteral("岚铃"));
    // A rounded grey panel behind the clauses, 16 px from each side of the 406-px window.
    Fill(p, QRectF(16, 62, 374, 110), QColor(0xF4, 0xF6, 0xF5), 6);
    const QString clauses = QStringLiteral(
        "1. "
        "本软件仅供个人学习与研究使用，不得用于任何商业用途；用于其它用途所产生的一切后果与责任，"
        "均由使用者自行承担。\n"
        "2. 使用本软件，即表示您已阅读并同意以上条款。");
    // Word wrap breaks the long first clause inside the 350-px box, the newline puts clause 2 on
    // its own line, and the block is centred vertically in the panel.
    Text(p, QRectF(28, 70, 350, 94), clauses, kTextMid, 12,
         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap);
  });
}

// The shared head of the 418-px dialogs: the strip without the bell logo, a bulb in its place and
// a fixed caption after it.
void DialogBase(QPainter& p) {
  TitleStrip(p, 418, {}, false);
  LightBulb(p, QPointF(19, 16.5), 18, Qt::white);
  Text(p, QRectF(34, 0, 80, 34), QStringLiteral("提示"), Qt::white, 14);
}

void NoticeWindow() {
  WindowPicture(QStringLiteral("notice_window.png"), 418, 168, [](QPainter& p) {
    DialogBase(p);
    // A grey face on the left of the notice body.
    SadFace(p, QPointF(46, 94), 19, QColor(0xB4, 0xBC, 0xB8));
  });
}

void UpdateWindow() {
  WindowPicture(QStringLiteral("update_window.png"), 418, 168, [](QPainter& p) {
    DialogBase(p);
    // The badge on the left, then two text lines at y 80 and 102 starting at x 108, to its right.
    UpArrowBadge(p, QPointF(52, 84), 24);
    Text(p, QRectF(108, 80, 290, 20), QStringLiteral("1. 修复了已知的程序缺陷"), kTextMid, 13);
    Text(p, QRectF(108, 102, 290, 20), QStringLiteral("2. 改进了界面设计与使用体验"), kTextMid, 13);
  });
}

// A real QR code of a thank-you text; an installation puts its own donation codes in its place.
void QrCode(QPainter& p, const QRectF& box, const QByteArray& text, const QColor& ink) {
  // The deleter frees the encoding on every return path; version 0 lets libqrencode pick the
  // smallest version that fits, with error correction level M.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
  // If encoding fails nothing is drawn and the caller's frame stays empty.
  if (!code) return;
  const int n = code->width;
  // Cells are whole pixels, sized so n modules plus one spare module each side fit the box: a code
  // n = 25 wide in a 176-px box gives floor(176 / 27) = 6-px cells, a 150-px square.
  const qreal cell = std::floor(box.width() / (n + 2));
  // The n × cell square is centred in the box.
  const QPointF origin(box.center().x() - cell * n / 2, box.center().y() - cell * n / 2);
  p.save();
  // Antialiasing off keeps the module edges sharp.
  p.setRenderHint(QPainter::Antialiasing, false);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Only bit 0 of each byte marks a dark module; libqrencode uses the other bits for
      // module-type flags.
      if (code->data[y * n + x] & 1) {
        p.fillRect(QRectF(origin.x() + x * cell, origin.y() + y * cell, cell, cell), ink);
      }
    }
  }
  p.restore();
}

void SponsorWindow() {
  // The window is 590 x 422, with a heading on the strip.
  WindowPicture(QStringLiteral("sponsor_window.png"), 590, 422, [](QPainter& p) {
    TitleStrip(p, 590, QStringLiteral("岚铃  ·  赞助支持"));
    struct Panel {
      int left;
      QColor color;
      const char* caption;
      const char* hint;
      const char* code;
    };
    const std::array<Panel, 2> panels{{
        {24, QColor(0x1A, 0xAD, 0x19), "微信支付", "打开微信，扫一扫赞助",
         "岚铃 感谢您的支持（微信支付）"},
        {304, QColor(0x16, 0x77, 0xFF), "支付宝", "打开支付宝，扫一扫赞助",
         "岚铃 感谢您的支持（支付宝）"},
    }};
    for (const Panel& panel : panels) {
      // The panels sit 24 px from each side with an 18-px gap: 24 + 262 = 286, 304 + 262 = 566 =
      // 590 − 24.
      const QRect box(panel.left, 52, 262, 300);
      Frame(p, box, kHairline, 8);
      QPainterPath head;
      // The coloured head is a rounded rect 60 px high with everything from y 92 cut away, so only
      // its top corners stay rounded and it ends in a straight edge under the caption.
      head.addRoundedRect(QRectF(box.left() + 0.5, 52.5, 261, 60), 8, 8);
      QPainterPath cut;
      cut.addRect(QRectF(box.left(), 92, 262, 30));
      p.save();
      p.setPen(Qt::NoPen);
      p.setBrush(panel.color);
      p.drawPath(head.subtracted(cut));
      p.restore();
      Text(p, QRectF(box.left(), 52, 262, 40), QString::fromUtf8(panel.caption), Qt::white, 16,
           Qt::AlignCenter, true);
      Frame(p, QRect(box.left() + 40, 106, 182, 182), kHairline, 6);
      // The code's box is 3 px inside the 182-px frame on each side: 176 px.
      QrCode(p, QRectF(box.left() + 43, 109, 176, 176), QByteArray(panel.code), kTextDark);
      Text(p, QRectF(box.left(), 298, 262, 36), QString::fromUtf8(panel.hint), kTextMid, 13,
           Qt::AlignCenter);
    }
    const QString thanks = QStringLiteral(
        "如果岚铃对您的生意有帮助，欢迎小额赞助。您的支持是我们持续改进的动力，谢谢！");
    const qreal thanks_width = QFontMetricsF(Face(13)).horizontalAdvance(thanks);
    // Centres the heart and text as one group: (590 − w + 20) / 2 equals the start of a (w +
    // 20)-wide group centred in 590, plus 20, so the text begins 20 px into it and the heart sits
    // 12 px before the text, at y 386, the middle of the 368..404 box.
    const qreal thanks_left = (590 - thanks_width + 20) / 2;
    Heart(p, QPointF(thanks_left - 12, 386), 14, QColor(0xF0, 0x5A, 0x6E));
    Text(p, QRectF(thanks_left, 368, thanks_width + 2, 36), thanks, kTextMid, 13);
  });
}

void FeedbackWindow() {
  // The window is 560 x 380, with a heading on the strip.
  WindowPicture(QStringLiteral("feedback_window.png"), 560, 380, [](QPainter& p) {
    TitleStrip(p, 560, QStringLiteral("岚铃  ·  意见反馈"));
    // Radio captions beside the two buttons at (24, 54) and (118, 54).
    Text(p, QRectF(42, 52, 70, 20), QStringLiteral("意见反馈"), kTextDark, 13);
    Text(p, QRectF(136, 52, 70, 20), QStringLiteral("错误反馈"), kTextDark, 13);
    // The recipient field.
    Frame(p, QRect(20, 80, 190, 22), kHairline, 11, QColor(0xF4, 0xF7, 0xF5));
    Text(p, QRectF(30, 80, 176, 22), QStringLiteral("收件人：开发者反馈邮箱"), kTextMid, 12);
    // The content frame: the text box, then the attachment row.
    Frame(p, QRect(48, 104, 489, 173), kFrame, 4);
    // The rule stops at x 516, where the 21 columns of feedback_bar.png begin (537 − 21).
    Rule(p, QPointF(49, 246.5), QPointF(516, 246.5));
    Text(p, QRectF(52, 248, 73, 20), QStringLiteral("截图或文件："), kTextMid, 12);
    // The characters left: 还能输入 [2000] 个字, with the number a label at (98, 283).
    Text(p, QRectF(40, 283, 56, 15), QStringLiteral("还能输入"), kTextMid, 12,
         Qt::AlignRight | Qt::AlignVCenter);
    Text(p, QRectF(131, 283, 40, 15), QStringLiteral("个字"), kTextMid, 12);
    // The contact caption and the frame around its field at (168, 324).
    const QString contact = QStringLiteral("留下您的联系QQ：");
    // Right-aligns the caption by hand: its measured width is taken from 163 so it ends there,
    // just left of the field frame at 166; the red asterisk fills the 12 px before it.
    const qreal contact_left = 163 - QFontMetricsF(Face(13)).horizontalAdvance(contact);
    Text(p, QRectF(contact_left, 322, 163 - contact_left, 26), contact, kTextMid, 13);
    Text(p, QRectF(contact_left - 12, 322, 12, 26), QStringLiteral("*"), QColor(0xFF, 0x50, 0x80),
         13);
    Frame(p, QRect(166, 322, 97, 26), kFrame, 3);
  });
}

// The right edge of the feedback content frame: it lies over the frame's last 21 columns.
void FeedbackBar() {
  // A 41-px frame starting 20 px left of the canvas, so only its right 21 columns with their
  // rounded corners land in the picture, matching the right edge of the window's content frame.
  QImage image = Canvas(21, 173, Qt::white);
  QPainter p(&image);
  Smooth(p);
  Frame(p, QRect(-20, 0, 41, 173), kFrame, 4);
  p.save();
  p.setPen(QPen(kHairline, 1));
  // 142.5 is the window's rule at 246.5 less the frame's top at 104, so the two rules line up.
  p.drawLine(QPointF(0, 142.5), QPointF(20, 142.5));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE6, 0xEC, 0xE8));
  // A 5-px-wide rounded groove from y 10 to 132, centred across the 21 columns.
  p.drawRoundedRect(QRectF(8, 10, 5, 122), 2.5, 2.5);
  p.restore();
  p.end();
  Save(image, QStringLiteral("feedback_bar.png"));
}

// ---- All buttons ----------------------------------------------------------------------------

void Buttons() {
  // Strip buttons: 24 px for the main window's minimise and close, 33 px for the dialogs' close.
  StripButton(QStringLiteral("main_minimise"), 24, false);
  StripButton(QStringLiteral("main_close"), 24, true);
  StripButton(QStringLiteral("dialog_close"), 33, true);

  Switch(QStringLiteral("switch_on"), true);
  Switch(QStringLiteral("switch_off"), false);

  SideButton(QStringLiteral("main_settings"), QStringLiteral("配置文件"),
             [](QPainter& p, QPointF c, const QColor& ink) { Gear(p, c, 7, ink); });
  SideButton(QStringLiteral("main_feedback"), QStringLiteral("意见反馈"),
             [](QPainter& p, QPointF c, const QColor& ink) { PenIcon(p, c, 10, ink); });
  SideButton(QStringLiteral("main_relogin"), QStringLiteral("重新登录"),
             [](QPainter& p, QPointF c, const QColor& ink) { ExitIcon(p, c, 12, ink); });

  // A link rather than a face: no fill, an underline only when hovered or pressed, a heart 82 px
  // from the right and the text right-aligned 4 px in.
  Button(QStringLiteral("main_sponsor"), 129, 22, Qt::white,
         [](QPainter& p, const QRectF& r, State s) {
           const QColor ink = Pick(s, QColor(0x1E, 0x78, 0xE6), QColor(0x12, 0x5F, 0xC4),
                                   QColor(0x0D, 0x4C, 0x9E), kDisabledText);
           Heart(p, QPointF(r.right() - 82, 11.5), 11,
                 s == State::kDisabled ? kDisabledText : QColor(0xF0, 0x5A, 0x6E));
           QFont font = Face(13);
           font.setUnderline(s == State::kHover || s == State::kPressed);
           p.setFont(font);
           p.setPen(ink);
           p.drawText(r.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter,
                      QStringLiteral("点击赞助我"));
         });

  const QColor notice_grey(0xF3, 0xF5, 0xF4);
  // The canvas is filled with the same colour as the notice bar the button sits on, so the pill's
  // ends blend in; radius 12 on a 24-px height gives full half-circle ends.
  Button(QStringLiteral("main_update"), 80, 24, notice_grey,
         [](QPainter& p, const QRectF& r, State s) {
           const QColor fill = Pick(s, QColor(0xE4, 0xE8, 0xE6), QColor(0xD6, 0xEC, 0xE4),
                                    QColor(0xC4, 0xE2, 0xD7), QColor(0xEC, 0xEE, 0xED));
           const QColor ink = Pick(s, kBrandDark, kBrandDark, kBrandDark, kDisabledText);
           Fill(p, r.adjusted(0.5, 0.5, -0.5, -0.5), fill, 12);
           Text(p, r, QStringLiteral("下载更新"), ink, 12, Qt::AlignCenter);
         });

  SolidButton(QStringLiteral("disclaimer_start"), 80, 32, QStringLiteral("开始使用"), kBrand,
              kBrandLight, kBrandDark, 14, Qt::white);
  SolidButton(QStringLiteral("notice_confirm"), 92, 28, QStringLiteral("确认并关闭"),
              QColor(0x4C, 0xB8, 0x9C), QColor(0x5C, 0xC6, 0xAA), QColor(0x3A, 0xA0, 0x86), 13,
              Qt::white);
  SolidButton(QStringLiteral("button_ok"), 80, 24, QStringLiteral("确定"), kBrand, kBrandLight,
              kBrandDark, 13, Qt::white);
  SolidButton(QStringLiteral("button_download"), 80, 24, QStringLiteral("下载"), kBrand,
              kBrandLight, kBrandDark, 13, Qt::white);
  OutlineButton(QStringLiteral("button_cancel"), 80, 24, QStringLiteral("取消"), 13, Qt::white);
  SolidButton(QStringLiteral("feedback_send"), 122, 36, QStringLiteral("发送反馈"),
              QColor(0xF5, 0x8A, 0x1F), QColor(0xFA, 0x9D, 0x3C), QColor(0xDB, 0x74, 0x0E), 15,
              Qt::white);
  OutlineButton(QStringLiteral("feedback_close"), 58, 24, QStringLiteral("关闭"), 13, Qt::white);

  // Badge names include the extension themselves.
  Badge(QStringLiteral("qr_badge_tick.png"), true);
  Badge(QStringLiteral("qr_badge_cross.png"), false);
}

void Icons() {
  // The ICO holds only the 16-px picture; the six PNG sizes go into an icons subfolder, and a
  // folder that cannot be made shows up as Save's error.
  SaveIco(Icon(16), QStringLiteral("lanling.ico"));
  QDir(g_out).mkpath(QStringLiteral("icons"));
  for (int size : {16, 32, 48, 64, 128, 256}) {
    Save(Icon(size), QStringLiteral("icons/lanling-%1.png").arg(size));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Created first, because font metrics and text drawing need a QGuiApplication.
  QGuiApplication app(argc, argv);
  // A wrong argument count prints the usage and returns 2, apart from the 1 used for failed
  // writes.
  if (argc != 3) {
    std::fprintf(stderr, "usage: lanling-make-assets <output folder> <spinner frames folder>\n");
    return 2;
  }
  g_out = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(g_out)) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  // Each step writes its own files and relies only on g_out being set; the spinner frames go to
  // the separate folder from argv[2].
  MainWindow();
  DisclaimerWindow();
  NoticeWindow();
  UpdateWindow();
  SponsorWindow();
  FeedbackWindow();
  FeedbackBar();
  Buttons();
  Icons();
  SpinnerFrames(QString::fromLocal8Bit(argv[2]));
  return 0;
}
