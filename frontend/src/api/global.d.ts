// The window shell registers a script message handler "corvel" whose
// postMessage resolves with the JSON text of the method's envelope.
interface CorvelMessageHandler {
  postMessage(message: string): Promise<string>
}

interface Window {
  webkit?: {
    messageHandlers?: {
      corvel?: CorvelMessageHandler
    }
  }
}
