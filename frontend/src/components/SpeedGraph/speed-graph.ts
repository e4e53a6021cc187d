// The speed graph's geometry: samples (oldest first, one per poll) as the
// points of an SVG polyline. The newest sample sits at the right edge and
// a full history spans the width; the highest sample touches the top.

export interface GraphSize {
  width: number
  height: number
  capacity: number // samples a full width holds
  pad?: number // room kept above and below the line, so its stroke is not cut
}

// Keeps the last capacity samples; negative or non-numbers count as 0.
export function pushSample(samples: number[], value: number, capacity: number): number[] {
  const v = Number.isFinite(value) && value > 0 ? value : 0
  const next = [...samples, v]
  return next.length > capacity ? next.slice(next.length - capacity) : next
}

// "x,y x,y …" with one decimal; "" for fewer than two samples.
export function graphPoints(samples: number[], size: GraphSize): string {
  const shown = samples.slice(-size.capacity)
  if (shown.length < 2 || size.capacity < 2) return ''
  const max = Math.max(...shown)
  const pad = size.pad ?? 0
  const span = size.height - 2 * pad
  const step = size.width / (size.capacity - 1)
  const first = size.capacity - shown.length
  return shown
    .map((v, i) => {
      const x = (first + i) * step
      const y = pad + (max > 0 ? span - (v / max) * span : span)
      return `${x.toFixed(1)},${y.toFixed(1)}`
    })
    .join(' ')
}
