#pragma once
// Reads back what a widget draws: the widget is rendered onto a device whose
// paint engine records every text item (its text, where it starts in the
// widget and the pen it was drawn with) and draws nothing else. So a test
// sees the texts as drawn (cut, elided or filled with "#"), not as the
// program meant them. The clip in force is kept with each text, so a test
// can tell which part of a text could show.
#include <QColor>
#include <QFont>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QTransform>
#include <QVector>
#include <QWidget>

namespace drawn_texts {

struct DrawnText {
    QString text;
    QPointF at;        // the baseline's start, in the rendered widget's coordinates
    QColor pen;
    QFont font;
    bool clipped = false;   // whether a clip was in force
    QRectF clip;            // its bounds, in the rendered widget's coordinates
};

class RecordingEngine : public QPaintEngine {
public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        if (state.state() & QPaintEngine::DirtyPen)
            m_pen = state.pen().color();
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
        if (state.state() & QPaintEngine::DirtyClipEnabled)
            m_clipEnabled = state.isClipEnabled();
        if (state.state() & QPaintEngine::DirtyClipRegion)
            clipWith(state.clipOperation(), m_transform.map(state.clipRegion()));
        if (state.state() & QPaintEngine::DirtyClipPath)
            clipWith(state.clipOperation(),
                     QRegion(m_transform.map(state.clipPath()).boundingRect().toAlignedRect()));
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF &p, const QTextItem &item) override
    {
        const bool clipped = m_clipEnabled && m_hasClip;
        texts.append({item.text(), m_transform.map(p), m_pen, item.font(), clipped,
                      clipped ? QRectF(m_clip.boundingRect()) : QRectF()});
    }
    Type type() const override { return QPaintEngine::User; }

    QVector<DrawnText> texts;

private:
    void clipWith(Qt::ClipOperation op, const QRegion &region)
    {
        switch (op) {
        case Qt::NoClip:
            m_hasClip = false;
            m_clip = QRegion();
            break;
        case Qt::ReplaceClip:
            m_hasClip = true;
            m_clipEnabled = true;
            m_clip = region;
            break;
        case Qt::IntersectClip:
            m_clip = m_hasClip ? m_clip.intersected(region) : region;
            m_hasClip = true;
            m_clipEnabled = true;
            break;
        }
    }

    QColor m_pen;
    QTransform m_transform;
    bool m_clipEnabled = false;
    bool m_hasClip = false;
    QRegion m_clip;
};

class RecordingDevice : public QPaintDevice {
public:
    RecordingDevice(const QSize &size, int dpi) : m_size(size), m_dpi(dpi) {}
    QPaintEngine *paintEngine() const override { return &m_engine; }
    QVector<DrawnText> texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / (10 * m_dpi);
        case PdmHeightMM: return m_size.height() * 254 / (10 * m_dpi);
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return m_dpi;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    QSize m_size;
    int m_dpi;
    mutable RecordingEngine m_engine;
};

// Every text the widget (and its children) draws at its present size.
inline QVector<DrawnText> TextsDrawnBy(QWidget *widget)
{
    RecordingDevice device(widget->size(), widget->logicalDpiX());
    widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    return device.texts();
}

} // namespace drawn_texts
