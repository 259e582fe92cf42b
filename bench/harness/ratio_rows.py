"""The figures of a ratio row over several processes, in the shape every benchmark prints:
"median [low-high]", with " !" where the processes differ by more than 5 %."""
import statistics

DISAGREE = 0.05


class Across:
    """The median over processes of one figure, its range, and whether they disagree."""

    def __init__(self, values):
        values = list(values)
        self.median = statistics.median(values)
        self.low = min(values)
        self.high = max(values)
        self.disagree = (self.high - self.low) / self.median > DISAGREE if self.median else False
        self.spread = (self.high - self.low) / self.median if self.median else 0.0

    def text(self, digits=3):
        return (f"{self.median:.{digits}f} [{self.low:.{digits}f}-{self.high:.{digits}f}]"
                + (" !" if self.disagree else ""))
