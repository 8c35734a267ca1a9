#pragma once
// CDetailsPane: what is known of the current task, below the list. Texts (URL, folder, sizes,
// state, the error and the server's reply), three buttons, the download's map and a graph of
// its recent speed. It shows what it is given; the main window picks the task and feeds it on
// every refresh. Each part repaints only when its content changed.
#include <QWidget>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "logic/TaskDetails.h"

class QLabel;
class QPushButton;

namespace orv {

// The download map: one small box per part of the file, in rows, left to right.
class CProgressMapWidget final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCells = 256;

    explicit CProgressMapWidget(QWidget* parent = nullptr);
    // Empty cells: nothing to show (size unknown, no run yet).
    void SetCells(const std::vector<uint8_t>& cells);
    const std::vector<uint8_t>& Cells() const { return m_cells; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The colour of a cell class in this widget's palette.
    QColor CellColor(const TMapCellClass& cell) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<uint8_t> m_cells;
};

// The speed of the last minutes, oldest on the left, scaled to the highest sample.
class CSpeedGraphWidget final : public QWidget {
    Q_OBJECT

public:
    explicit CSpeedGraphWidget(QWidget* parent = nullptr);
    void SetSamples(const std::deque<int64_t>& samples, size_t capacity);
    const std::deque<int64_t>& Samples() const { return m_samples; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::deque<int64_t> m_samples;
    size_t m_capacity = 1;
};

class CDetailsPane final : public QWidget {
    Q_OBJECT

public:
    explicit CDetailsPane(QWidget* parent = nullptr);
    QSize sizeHint() const override;

    void ShowDetails(const TTaskDetails& details, const std::vector<uint8_t>& cells,
                     const std::deque<int64_t>& speeds, size_t speedCapacity);
    // No current task: empty texts and pictures, buttons disabled.
    void ShowNothing();

    // The value label of a field by its name ("url", "serverReply", ...), for tests.
    QString FieldText(const char* name) const;
    QPushButton* OpenButton() const { return m_open; }
    QPushButton* OpenFolderButton() const { return m_openFolder; }
    QPushButton* CopyUrlButton() const { return m_copyUrl; }
    CProgressMapWidget* Map() const { return m_map; }
    CSpeedGraphWidget* Graph() const { return m_graph; }

signals:
    void openClicked();
    void openFolderClicked();
    void copyUrlClicked();

private:
    void SetField(const char* name, const std::u16string& text);

    std::map<std::string, QLabel*> m_fields;
    std::map<std::string, QLabel*> m_captions;
    QPushButton* m_open = nullptr;
    QPushButton* m_openFolder = nullptr;
    QPushButton* m_copyUrl = nullptr;
    CProgressMapWidget* m_map = nullptr;
    CSpeedGraphWidget* m_graph = nullptr;
    bool m_empty = false;
};

}  // namespace orv
