import type { LocationQueryValue } from 'vue-router'

// A query value as the one text a bound method takes: absent gives "",
// a repeated key its first value.
export function queryText(value: LocationQueryValue | LocationQueryValue[] | undefined): string {
  const first = Array.isArray(value) ? value[0] : value
  return typeof first === 'string' ? first : ''
}
