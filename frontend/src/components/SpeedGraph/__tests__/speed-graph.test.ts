import { describe, expect, it } from 'vitest'
import { graphPoints, pushSample } from '../speed-graph'

const size = { width: 100, height: 20, capacity: 5 }

describe('speed graph', () => {
  it.each([
    { name: 'fewer than two samples draw nothing', samples: [5], points: '' },
    // the newest sample at the right edge, the highest at the top
    { name: 'a partial history is right-aligned', samples: [0, 10], points: '75.0,20.0 100.0,0.0' },
    {
      name: 'a full history spans the width',
      samples: [0, 5, 10, 5, 0],
      points: '0.0,20.0 25.0,10.0 50.0,0.0 75.0,10.0 100.0,20.0',
    },
    { name: 'all zero lies on the bottom', samples: [0, 0, 0], points: '50.0,20.0 75.0,20.0 100.0,20.0' },
    { name: 'only the last capacity samples count', samples: [99, 0, 1, 2, 3, 4], points: '0.0,20.0 25.0,15.0 50.0,10.0 75.0,5.0 100.0,0.0' },
  ])('$name', ({ samples, points }) => expect(graphPoints(samples, size)).toBe(points))

  it('keeps room above and below the line', () =>
    expect(graphPoints([0, 10], { ...size, pad: 1 })).toBe('75.0,19.0 100.0,1.0'))

  it('keeps the last samples, unknown or negative ones as 0', () => {
    let s: number[] = []
    for (const v of [1, -3, Number.NaN, 4, 5, 6, 7]) s = pushSample(s, v, 5)
    expect(s).toEqual([0, 4, 5, 6, 7])
  })
})
